// The drift tab reads its events again whenever the core announces recorded drift, and says that
// every tracked file matches only right after a check that found nothing.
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
});
