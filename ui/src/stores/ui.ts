// The global interface store: which view is shown, the active project, filters, sidebar, palette,
// theme and the frame's overlays.
import { create } from 'zustand';
import { KEYS, readKey, writeKey } from '../lib/storage';
import { resolveView, type AuditScope, type ViewId } from '../lib/views';
import { friendlyError } from '../lib/coreErrors';

export type Theme = 'light' | 'dark';

/** The view of this window's session survives a reload, but a new start opens the portfolio. */
export const VIEW_SESSION_KEY = 'dunmarrow:view';

export interface Toast {
  id: number;
  kind: 'info' | 'error';
  text: string;
}

export interface UiState {
  mainView: ViewId;
  activeProjectPath: string | null;
  projectTab: string;
  providerFilter: string;
  auditScope: AuditScope;
  sidebarWidth: number;
  sidebarCollapsed: boolean;
  paletteOpen: boolean;
  paletteQuery: string;
  theme: Theme;
  tourOpen: boolean;
  diagnosticsOpen: boolean;
  /** The list of open drift, opened from the title bar's badge. */
  driftPanelOpen: boolean;
  updatesPanelOpen: boolean;
  newSkillRequested: number;
  toasts: Toast[];

  setView(id: string): void;
  setActiveProject(path: string | null, tab?: string): void;
  setProjectTab(tab: string): void;
  setProviderFilter(filter: string): void;
  setAuditScope(scope: AuditScope): void;
  setSidebarWidth(width: number): void;
  toggleSidebar(): void;
  openPalette(): void;
  closePalette(): void;
  togglePalette(): void;
  setPaletteQuery(query: string): void;
  setTheme(theme: Theme): void;
  toggleTheme(): void;
  setTourOpen(open: boolean): void;
  setDiagnosticsOpen(open: boolean): void;
  setDriftPanelOpen(open: boolean): void;
  setUpdatesPanelOpen(open: boolean): void;
  requestNewSkill(): void;
  toast(text: string, kind?: Toast['kind']): void;
  dismissToast(id: number): void;
}

export function storedTheme(): Theme {
  return readKey(KEYS.theme) === 'dark' ? 'dark' : 'light';
}

export function applyTheme(theme: Theme): void {
  if (typeof document === 'undefined') return;
  document.documentElement.dataset.theme = theme;
  document.documentElement.style.colorScheme = theme;
}

function storedView(): string | null {
  try {
    return window.sessionStorage.getItem(VIEW_SESSION_KEY);
  } catch {
    return null;
  }
}

function rememberView(view: ViewId): void {
  try {
    window.sessionStorage.setItem(VIEW_SESSION_KEY, view);
  } catch {
    /* ignored */
  }
}

export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 420;
let toastSeq = 1;

export function initialUiState() {
  const stored = storedView();
  const resolved = stored === null ? { view: 'portfolio' as ViewId } : resolveView(stored);
  return {
    mainView: resolved.view,
    activeProjectPath: null,
    projectTab: 'overview',
    providerFilter: 'all',
    auditScope: resolved.auditScope ?? ('system' as AuditScope),
    sidebarWidth: 240,
    sidebarCollapsed: false,
    paletteOpen: false,
    paletteQuery: '',
    theme: storedTheme(),
    tourOpen: false,
    diagnosticsOpen: false,
    driftPanelOpen: false,
    updatesPanelOpen: false,
    newSkillRequested: 0,
    toasts: [] as Toast[],
  };
}

export const useUi = create<UiState>()((set, get) => ({
  ...initialUiState(),

  setView(id) {
    const resolved = resolveView(id);
    rememberView(resolved.view);
    set(resolved.auditScope ? { mainView: resolved.view, auditScope: resolved.auditScope } : { mainView: resolved.view });
  },
  setActiveProject(path, tab = 'overview') {
    set({ activeProjectPath: path, projectTab: tab });
  },
  setProjectTab(tab) {
    set({ projectTab: tab });
  },
  setProviderFilter(filter) {
    set({ providerFilter: filter });
  },
  setAuditScope(scope) {
    set({ auditScope: scope });
  },
  setSidebarWidth(width) {
    set({ sidebarWidth: Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width))) });
  },
  toggleSidebar() {
    set({ sidebarCollapsed: !get().sidebarCollapsed });
  },
  openPalette() {
    set({ paletteOpen: true, paletteQuery: '' });
  },
  closePalette() {
    set({ paletteOpen: false, paletteQuery: '' });
  },
  togglePalette() {
    set({ paletteOpen: !get().paletteOpen, paletteQuery: '' });
  },
  setPaletteQuery(query) {
    set({ paletteQuery: query });
  },
  setTheme(theme) {
    writeKey(KEYS.theme, theme);
    applyTheme(theme);
    set({ theme });
  },
  toggleTheme() {
    get().setTheme(get().theme === 'dark' ? 'light' : 'dark');
  },
  setTourOpen(open) {
    set({ tourOpen: open });
  },
  setDriftPanelOpen(open) {
    set({ driftPanelOpen: open });
  },
  setDiagnosticsOpen(open) {
    set({ diagnosticsOpen: open });
  },
  setUpdatesPanelOpen(open) {
    set({ updatesPanelOpen: open });
  },
  requestNewSkill() {
    set({ newSkillRequested: get().newSkillRequested + 1 });
  },
  toast(text, kind = 'info') {
    const id = toastSeq++;
    // An error toast never shows a bare database text: the interface's words come first.
    const shown = kind === 'error' ? friendlyError(text) : text;
    set({ toasts: [...get().toasts, { id, kind, text: shown }].slice(-4) });
    setTimeout(() => get().dismissToast(id), kind === 'error' ? 8000 : 4000);
  },
  dismissToast(id) {
    set({ toasts: get().toasts.filter((t) => t.id !== id) });
  },
}));
