import { beforeEach, describe, expect, it, vi } from 'vitest';
import { KEYS } from '../lib/storage';
import { SIDEBAR_VIEWS } from '../lib/views';

async function freshStore() {
  vi.resetModules();
  return import('./ui');
}

beforeEach(() => {
  window.localStorage.clear();
  window.sessionStorage.clear();
  delete document.documentElement.dataset.theme;
});

describe('global interface store', () => {
  it('starts on the portfolio with the documented defaults', async () => {
    const { useUi } = await freshStore();
    expect(useUi.getState()).toMatchObject({
      mainView: 'portfolio',
      activeProjectPath: null,
      providerFilter: 'all',
      auditScope: 'system',
      sidebarWidth: 240,
      sidebarCollapsed: false,
      paletteOpen: false,
      theme: 'light',
    });
  });

  it.each([
    ['library', 'library', 'system'],
    ['atlas', 'library', 'system'],
    ['marketplace', 'marketplace', 'system'],
    ['no-such-view', 'portfolio', 'system'],
    ['', 'portfolio', 'system'],
  ])('navigating to %j shows %s', async (id, view) => {
    const { useUi } = await freshStore();
    useUi.getState().setView('settings');
    useUi.getState().setView(id);
    expect(useUi.getState().mainView).toBe(view);
  });

  it('"setup" opens the audit with the system scope', async () => {
    const { useUi } = await freshStore();
    useUi.getState().setAuditScope('portfolio');
    useUi.getState().setView('setup');
    expect(useUi.getState()).toMatchObject({ mainView: 'audit', auditScope: 'system' });
  });

  it.each([
    ['sessions', 'sessions'],
    ['atlas', 'library'],
    ['gone-view', 'portfolio'],
  ])('a stored view %j reopens as %s', async (stored, view) => {
    window.sessionStorage.setItem('dunmarrow:view', stored);
    const { useUi } = await freshStore();
    expect(useUi.getState().mainView).toBe(view);
  });

  it('keeps the theme in storage and on the document', async () => {
    let { useUi } = await freshStore();
    useUi.getState().toggleTheme();
    expect(window.localStorage.getItem(KEYS.theme)).toBe('dark');
    expect(document.documentElement.dataset.theme).toBe('dark');
    ({ useUi } = await freshStore());
    expect(useUi.getState().theme).toBe('dark');
    useUi.getState().toggleTheme();
    expect(window.localStorage.getItem(KEYS.theme)).toBe('light');
  });

  it('reads any stored theme other than "dark" as light', async () => {
    window.localStorage.setItem(KEYS.theme, 'purple');
    const { useUi } = await freshStore();
    expect(useUi.getState().theme).toBe('light');
  });

  it('clamps the sidebar width and toggles palette and sidebar', async () => {
    const { useUi, SIDEBAR_MIN, SIDEBAR_MAX } = await freshStore();
    const s = useUi.getState();
    s.setSidebarWidth(10);
    expect(useUi.getState().sidebarWidth).toBe(SIDEBAR_MIN);
    s.setSidebarWidth(5000);
    expect(useUi.getState().sidebarWidth).toBe(SIDEBAR_MAX);
    s.togglePalette();
    s.setPaletteQuery('set');
    expect(useUi.getState()).toMatchObject({ paletteOpen: true, paletteQuery: 'set' });
    s.togglePalette();
    expect(useUi.getState()).toMatchObject({ paletteOpen: false, paletteQuery: '' });
    s.toggleSidebar();
    expect(useUi.getState().sidebarCollapsed).toBe(true);
  });
});

describe('sidebar', () => {
  it('lists the nine views in order with folio numbers and hints', () => {
    expect(SIDEBAR_VIEWS.map((v) => `${v.folio} ${v.title} "${v.hint}"`)).toEqual([
      '01 Portfolio "overview"',
      '02 Projects "tracked repositories"',
      '03 Library "flow + edit · one place"',
      '04 Boilerplates "scaffold a new project"',
      '05 Audit "your setup + each project, scored"',
      '06 System "root configs across editors"',
      '07 Sessions "skill usage from local transcripts"',
      '08 Logs "recent activity"',
      '09 Settings "preferences"',
    ]);
  });
});
