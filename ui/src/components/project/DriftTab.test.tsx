// The drift tab reads its events again whenever the core announces recorded drift, claims no
// change only after a check that judged every tracked file and found nothing (not after resolving
// what a check found, not after a failed call, not when a file could not be checked), keeps the
// last list when a call fails, keeps the time of that check true as it ages, and says what each
// resolution does.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DriftEvent, UncheckedFile } from '../../ipc/types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const calls: string[] = [];
let recorded: DriftEvent[] = [];
let unchecked: UncheckedFile[] = [];
let tracked = 3;
// Commands that fail, with the core's words.
let failing: Record<string, string> = {};

vi.mock('../../ipc/transport', () => ({
  invoke: async (name: string) => {
    calls.push(name);
    if (failing[name]) throw new Error(failing[name]);
    if (name === 'get_drift_events') return recorded;
    if (name === 'check_drift_for_project') return { events: recorded, checked: tracked - unchecked.length, unchecked };
    return name.startsWith('get_drift') ? [] : null;
  },
  listen: () => () => {},
}));

const { DriftTab } = await import('./DriftTab');
const { useDrift, resetDriftForTests } = await import('../../stores/drift');

const EVENT: DriftEvent = {
  id: 'e1', inventory_item_id: 'i1', project_id: 'p1', rel_path: 'CLAUDE.md', kind: 'modified',
  detected_at: new Date().toISOString(), resolved_at: null, resolution: null, prev_hash: 'a', new_hash: 'b',
  new_text: 'edited\n', new_too_large: false,
};

let host: HTMLDivElement;
let root: Root;
const settle = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});
const empty = () => host.querySelector('[data-testid="drift-empty"]');
const refreshButton = () => host.querySelector<HTMLButtonElement>('[data-testid="drift-refresh"]')!;
const rows = () => host.querySelectorAll('[data-testid="drift-event"]');
const failure = () => host.querySelector('[data-testid="drift-failure"]')?.textContent ?? null;
const refresh = async () => {
  await act(async () => refreshButton().click());
  await settle();
};

beforeEach(async () => {
  calls.length = 0;
  recorded = [];
  unchecked = [];
  tracked = 3;
  failing = {};
  resetDriftForTests();
  host = document.createElement('div');
  root = createRoot(host);
  act(() => root.render(<DriftTab projectId="p1" />));
  await settle();
});
afterEach(() => act(() => root.unmount()));

describe('DriftTab', () => {
  it('reads the events again when the core announces recorded drift', async () => {
    expect(calls).toEqual(['get_drift_events']);
    expect(rows()).toHaveLength(0);
    recorded = [EVENT];
    await act(() => useDrift.getState().noteRecorded());
    await settle();
    expect(calls.filter((c) => c === 'get_drift_events')).toHaveLength(2);
    expect([...rows()].map((r) => r.getAttribute('data-event-id'))).toEqual(['e1']);
    expect(useDrift.getState().summaries).toEqual([{ project_id: 'p1', unresolved_count: 1 }]);
  });

  it('claims no change only after a check judged every tracked file and found nothing', async () => {
    expect(empty()?.getAttribute('data-checked')).toBe('no');
    expect(empty()?.textContent).toBe('No open drift recorded. Refresh checks every tracked file now.');
    await refresh();
    expect(calls).toContain('check_drift_for_project');
    expect(empty()?.getAttribute('data-checked')).toBe('yes');
    expect(empty()?.textContent).toBe(
      'No open drift: checked just now, none of the 3 tracked files has changed since it was last accepted or resolved.',
    );
    // A list read again without a check drops the claim.
    await act(() => useDrift.getState().noteRecorded());
    await settle();
    expect(empty()?.getAttribute('data-checked')).toBe('no');
  });

  it('names each file a check could not judge, with the reason, and claims no match for the rest', async () => {
    unchecked = [{ rel_path: 'CLAUDE.md', reason: '/w/p/CLAUDE.md is a link to /etc/passwd, outside the project' }];
    await refresh();
    expect(empty()?.getAttribute('data-checked')).toBe('partly');
    expect(empty()?.textContent).toBe('No open drift among the 2 files checked just now; 1 tracked file could not be checked (listed below).');
    const listed = host.querySelector('[data-testid="drift-unchecked"] [data-rel-path="CLAUDE.md"]');
    expect(listed?.textContent).toBe('CLAUDE.md /w/p/CLAUDE.md is a link to /etc/passwd, outside the project');
    // The next check that judges everything takes the list away.
    unchecked = [];
    await refresh();
    expect(host.querySelector('[data-testid="drift-unchecked"]')).toBeNull();
    expect(empty()?.getAttribute('data-checked')).toBe('yes');
  });

  it('shows a failed call as a failure and keeps the last list', async () => {
    const cases: { name: string; before: DriftEvent[]; fail: string; via: () => Promise<void>; shown: string }[] = [
      { name: 'a refresh after a clean check', before: [], fail: 'check_drift_for_project', via: refresh,
        shown: 'Refresh failed: Drift was not checked: /w/p does not exist — the list below is the last one read.' },
      { name: 'a refresh with events shown', before: [EVENT], fail: 'check_drift_for_project', via: refresh,
        shown: 'Refresh failed: Drift was not checked: /w/p does not exist — the list below is the last one read.' },
      { name: 'a read after recorded drift', before: [EVENT], fail: 'get_drift_events',
        via: async () => {
          await act(() => useDrift.getState().noteRecorded());
          await settle();
        },
        shown: 'Reading the drift events failed: Drift was not checked: /w/p does not exist — the list below is the last one read.' },
    ];
    for (const c of cases) {
      failing = {};
      recorded = c.before;
      await refresh();
      expect(failure(), c.name).toBeNull();
      recorded = [];
      failing = { [c.fail]: 'Drift was not checked: /w/p does not exist' };
      await c.via();
      expect(failure(), c.name).toBe(c.shown);
      expect([...rows()].map((r) => r.getAttribute('data-event-id')), c.name).toEqual(c.before.map((e) => e.id));
      if (c.before.length === 0) expect(empty()?.getAttribute('data-checked'), c.name).toBe('no');
      expect(host.textContent, c.name).not.toMatch(/none of the .* has changed/);
    }
  });

  it('a resolution that failed says so and shows the event again', async () => {
    recorded = [EVENT];
    await refresh();
    failing = { mark_drift_resolved: 'database is locked' };
    const keep = host.querySelector<HTMLButtonElement>('[data-resolution="keep_current"]')!;
    await act(async () => keep.click());
    await settle();
    await settle();
    expect(failure()).toBe('Resolving CLAUDE.md failed: database is locked — the list below is the last one read.');
    expect([...rows()].map((r) => r.getAttribute('data-event-id'))).toEqual(['e1']);
  });

  it('does not claim every file matched once the events a check found are resolved', async () => {
    recorded = [EVENT];
    await refresh();
    expect(rows()).toHaveLength(1);
    recorded = [];
    const take = host.querySelector<HTMLButtonElement>('[data-resolution="take_from_disk"]')!;
    await act(async () => take.click());
    await settle();
    expect(calls).toContain('mark_drift_resolved');
    expect(rows()).toHaveLength(0);
    expect(empty()?.getAttribute('data-checked')).toBe('no');
    expect(empty()?.textContent).not.toMatch(/none of the .* has changed/);
  });

  it('keeps the time of its check true as the minutes pass', async () => {
    act(() => root.unmount());
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    try {
      root = createRoot(host);
      act(() => root.render(<DriftTab projectId="p1" />));
      await settle();
      await act(async () => refreshButton().click());
      await settle();
      expect(empty()?.textContent).toMatch(/^No open drift: checked just now,/);
      await act(async () => {
        vi.advanceTimersByTime(67_000);
      });
      expect(empty()?.textContent).toMatch(/^No open drift: checked 1 min ago,/);
    } finally {
      vi.useRealTimers();
    }
  });

  it('says what each resolution does, and for a deleted file that neither restores it', async () => {
    recorded = [EVENT, { ...EVENT, id: 'e2', rel_path: 'AGENTS.md', kind: 'deleted', new_hash: null, new_text: null }];
    await act(() => useDrift.getState().noteRecorded());
    await settle();
    const hint = (id: string, resolution: string) =>
      host.querySelector(`[data-event-id="${id}"] [data-resolution="${resolution}"]`)?.getAttribute('title') ?? '';
    expect(hint('e1', 'take_from_disk')).toMatch(/^Accept the text shown under “On disk as found”, as it was when the change was found/);
    expect(hint('e1', 'take_from_disk')).not.toMatch(/as it is on disk now/);
    for (const resolution of ['take_from_disk', 'keep_current']) {
      expect(hint('e2', resolution)).toMatch(/not restored/);
    }
  });
});
