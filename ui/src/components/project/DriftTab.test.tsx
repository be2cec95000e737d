// The drift tab reads its events again whenever the core announces recorded drift, says that
// every tracked file matches only after a check that found nothing (not after resolving what a
// check found), keeps the time of that check true as it ages, and says what each resolution does.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DriftEvent } from '../../ipc/types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const calls: string[] = [];
let recorded: DriftEvent[] = [];

vi.mock('../../ipc/transport', () => ({
  invoke: async (name: string) => {
    calls.push(name);
    if (name === 'get_drift_events' || name === 'refresh_drift_for_project') return recorded;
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

beforeEach(async () => {
  calls.length = 0;
  recorded = [];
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

  it('claims every tracked file matches only after a check found nothing', async () => {
    expect(empty()?.getAttribute('data-checked')).toBe('no');
    expect(empty()?.textContent).toBe('No open drift recorded. Refresh checks every tracked file now.');
    const refresh = host.querySelector<HTMLButtonElement>('[data-testid="drift-refresh"]')!;
    await act(async () => refresh.click());
    await settle();
    expect(calls).toContain('refresh_drift_for_project');
    expect(empty()?.getAttribute('data-checked')).toBe('yes');
    expect(empty()?.textContent).toMatch(/^No open drift: every tracked file matched its accepted version when checked just now\.$/);
    // A list read again without a check drops the claim.
    await act(() => useDrift.getState().noteRecorded());
    await settle();
    expect(empty()?.getAttribute('data-checked')).toBe('no');
  });

  it('does not claim every file matched once the events a check found are resolved', async () => {
    recorded = [EVENT];
    await act(async () => refreshButton().click());
    await settle();
    expect(rows()).toHaveLength(1);
    recorded = [];
    const take = host.querySelector<HTMLButtonElement>('[data-resolution="take_from_disk"]')!;
    await act(async () => take.click());
    await settle();
    expect(calls).toContain('mark_drift_resolved');
    expect(rows()).toHaveLength(0);
    expect(empty()?.getAttribute('data-checked')).toBe('no');
    expect(empty()?.textContent).not.toMatch(/every tracked file match/);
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
      expect(empty()?.textContent).toMatch(/when checked just now\.$/);
      await act(async () => {
        vi.advanceTimersByTime(67_000);
      });
      expect(empty()?.textContent).toMatch(/when checked 1 min ago\.$/);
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
