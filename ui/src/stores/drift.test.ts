// Focus rules of the drift watcher: never a stop that did not follow a start of ours that succeeded.
import { beforeEach, describe, expect, it, vi } from 'vitest';

type Reply = { ok: true; value: unknown } | { ok: false; error: string };
const calls: string[] = [];
let replies: Record<string, Reply> = {};
// Calls can be held open to model a slow core.
const held = new Map<string, Array<() => void>>();
let holdNext: string | null = null;

vi.mock('../ipc/transport', () => ({
  invoke: (name: string) => {
    calls.push(name);
    const answer = () => {
      const r = replies[name] ?? { ok: true, value: null };
      return r.ok ? Promise.resolve(r.value) : Promise.reject(new Error(r.error));
    };
    if (holdNext === name) {
      holdNext = null;
      return new Promise((resolve, reject) => {
        held.set(name, [...(held.get(name) ?? []), () => answer().then(resolve, reject)]);
      });
    }
    return answer();
  },
}));

const { useDrift, driftCalls, resetDriftForTests, unresolvedTotal } = await import('./drift');
const drift = () => useDrift.getState();
const watcherCalls = () => calls.filter((c) => c.endsWith('_drift_watcher'));
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  calls.length = 0;
  replies = {};
  held.clear();
  holdNext = null;
  resetDriftForTests();
});

describe('drift watcher and focus', () => {
  it('sends no stop when the window loses focus before any start', async () => {
    await drift().onBlur();
    await drift().onBlur();
    expect(watcherCalls()).toEqual([]);
  });

  it('stops the watcher it started, once', async () => {
    await drift().startWatcher();
    expect(drift().watcherRunning).toBe(true);
    await drift().onBlur();
    await drift().onBlur();
    expect(watcherCalls()).toEqual(['start_drift_watcher', 'stop_drift_watcher']);
    expect(drift().watcherRunning).toBe(false);
  });

  it('sends no stop after a start that failed', async () => {
    replies.start_drift_watcher = { ok: false, error: 'Command start_drift_watcher not found' };
    await drift().startWatcher();
    await drift().onBlur();
    expect(watcherCalls()).toEqual(['start_drift_watcher']);
  });

  it('a blur during a start still on its way stops the watcher after that start', async () => {
    holdNext = 'start_drift_watcher';
    const focus = drift().onFocus();
    const blur = drift().onBlur();
    await flush();
    expect(watcherCalls()).toEqual(['start_drift_watcher']);
    held.get('start_drift_watcher')![0]();
    await Promise.all([focus, blur]);
    expect(watcherCalls()).toEqual(['start_drift_watcher', 'stop_drift_watcher']);
    expect(drift().watcherRunning).toBe(false);
  });

  it('gaining focus starts the watcher and fetches the summary', async () => {
    replies.get_drift_summary = { ok: true, value: [{ project_id: 'p', unresolved_count: 2 }] };
    await drift().onFocus();
    expect(calls.sort()).toEqual(['get_drift_summary', 'start_drift_watcher']);
    expect(drift().summaries).toEqual([{ project_id: 'p', unresolved_count: 2 }]);
  });

  it('keeps the watcher as ours when a stop fails, so the next blur tries again', async () => {
    await drift().startWatcher();
    replies.stop_drift_watcher = { ok: false, error: 'db' };
    await drift().onBlur();
    expect(drift().watcherRunning).toBe(true);
    replies.stop_drift_watcher = { ok: true, value: null };
    await drift().onBlur();
    expect(watcherCalls()).toEqual(['start_drift_watcher', 'stop_drift_watcher', 'stop_drift_watcher']);
    expect(drift().watcherRunning).toBe(false);
  });

  it('focus, blur, focus, blur alternates start and stop', async () => {
    for (let i = 0; i < 2; i++) {
      await drift().onFocus();
      await drift().onBlur();
    }
    expect(watcherCalls()).toEqual(['start_drift_watcher', 'stop_drift_watcher', 'start_drift_watcher', 'stop_drift_watcher']);
  });
});

describe('drift reads: a failure is never an empty list', () => {
  it.each([
    ['getDriftSummary', () => driftCalls.getDriftSummary(), 'get_drift_summary'],
    ['getDriftEvents', () => driftCalls.getDriftEvents(), 'get_drift_events'],
    ['checkDriftForProject', () => driftCalls.checkDriftForProject('p'), 'check_drift_for_project'],
  ] as const)('%s rejects with the core\'s words when its call fails', async (_n, call, command) => {
    replies[command] = { ok: false, error: 'Drift was not checked: /w/p does not exist' };
    await expect(call()).rejects.toThrow('Drift was not checked: /w/p does not exist');
  });

  it.each([
    ['getDriftSummary', () => driftCalls.getDriftSummary(), 'get_drift_summary', { rows: [] }],
    ['getDriftEvents', () => driftCalls.getDriftEvents(), 'get_drift_events', null],
    ['checkDriftForProject', () => driftCalls.checkDriftForProject('p'), 'check_drift_for_project', { events: [] }],
  ] as const)('%s rejects a reply of the wrong shape', async (_n, call, command, value) => {
    replies[command] = { ok: true, value };
    await expect(call()).rejects.toThrow(command);
  });

  it.each([
    ['startDriftWatcher', () => driftCalls.startDriftWatcher(), 'start_drift_watcher'],
    ['stopDriftWatcher', () => driftCalls.stopDriftWatcher(), 'stop_drift_watcher'],
  ] as const)('%s answers null whether or not its call failed', async (_n, call, command) => {
    replies[command] = { ok: false, error: 'broken' };
    await expect(call()).resolves.toBeNull();
  });

  it('a failed summary keeps the last count read', async () => {
    replies.get_drift_summary = { ok: true, value: [{ project_id: 'a', unresolved_count: 1 }] };
    await drift().loadSummary();
    replies.get_drift_summary = { ok: false, error: 'broken' };
    await drift().loadSummary();
    expect(drift().summaries).toEqual([{ project_id: 'a', unresolved_count: 1 }]);
  });

  it('sums the open events of every project', () => {
    expect(unresolvedTotal([
      { project_id: 'a', unresolved_count: 2 },
      { project_id: 'b', unresolved_count: 5 },
    ])).toBe(7);
    expect(unresolvedTotal([])).toBe(0);
  });
});

describe('drift counts follow resolutions and refreshes', () => {
  const event = { id: 'e1', project_id: 'a' } as Parameters<ReturnType<typeof drift>['resolve']>[0];

  it('a resolution lowers the badge before the core answers, then reads the summary again', async () => {
    useDrift.setState({ summaries: [{ project_id: 'a', unresolved_count: 2 }, { project_id: 'b', unresolved_count: 1 }] });
    holdNext = 'mark_drift_resolved';
    const done = drift().resolve(event, 'take_from_disk');
    await flush();
    expect(unresolvedTotal(drift().summaries)).toBe(2);
    replies.get_drift_summary = { ok: true, value: [{ project_id: 'a', unresolved_count: 1 }] };
    held.get('mark_drift_resolved')![0]();
    await done;
    expect(calls).toEqual(['mark_drift_resolved', 'get_drift_summary']);
    expect(drift().summaries).toEqual([{ project_id: 'a', unresolved_count: 1 }]);
  });

  it('a failed resolution rejects and reads the count again instead of keeping the lowered one', async () => {
    useDrift.setState({ summaries: [{ project_id: 'a', unresolved_count: 2 }] });
    replies.mark_drift_resolved = { ok: false, error: 'database is locked' };
    replies.get_drift_summary = { ok: true, value: [{ project_id: 'a', unresolved_count: 2 }] };
    await expect(drift().resolve(event, 'keep_current')).rejects.toThrow('database is locked');
    expect(calls).toEqual(['mark_drift_resolved', 'get_drift_summary']);
    expect(drift().summaries).toEqual([{ project_id: 'a', unresolved_count: 2 }]);
  });

  it('a refreshed project sets its own count and leaves the others', () => {
    useDrift.setState({ summaries: [{ project_id: 'a', unresolved_count: 2 }, { project_id: 'b', unresolved_count: 1 }] });
    drift().setProjectOpen('b', 4);
    expect(unresolvedTotal(drift().summaries)).toBe(6);
    drift().setProjectOpen('a', 0);
    expect(drift().summaries).toEqual([{ project_id: 'b', unresolved_count: 4 }]);
  });
});
