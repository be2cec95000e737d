// Start-up behaviour: the calls made once the page has loaded, the core's events, the two one-shot
// timers, and that nothing polls afterwards.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const calls: string[] = [];
const listeners = new Map<string, (payload: unknown) => void>();
let failing = new Set<string>();

vi.mock('../ipc/transport', () => ({
  invoke: async (name: string) => {
    calls.push(name);
    if (failing.has(name)) throw new Error(`Command ${name} not found`);
    if (name === 'shell:updater_check') return { version: '9.0.0' };
    return name.startsWith('list_') || name.startsWith('get_drift') ? [] : null;
  },
  listen: (name: string, handler: (payload: unknown) => void) => {
    listeners.set(name, handler);
    return () => listeners.delete(name);
  },
}));

const { startApp, REPLAY_TOUR_EVENT } = await import('./startup');
const { useUi } = await import('../stores/ui');
const { useIngest } = await import('../stores/ingest');
const { useAppUpdater } = await import('../stores/appUpdater');
const { useUpdates } = await import('../stores/updates');
const { resetDriftForTests, useDrift } = await import('../stores/drift');
const { KEYS } = await import('../lib/storage');

let app: import('./startup').StartedApp | null = null;
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  calls.length = 0;
  listeners.clear();
  failing = new Set();
  window.localStorage.clear();
  resetDriftForTests();
  useUi.setState({ tourOpen: false });
  useAppUpdater.setState({ offer: null, status: 'idle' });
});

afterEach(() => {
  app?.stop();
  app = null;
  vi.useRealTimers();
});

describe('start-up', () => {
  it('makes the start-up calls and starts the watcher', async () => {
    delete document.documentElement.dataset.startup;
    app = startApp();
    await app.ready;
    expect(document.documentElement.dataset.startup).toBe('done');
    expect([...calls].sort()).toEqual(
      ['get_app_config', 'get_drift_summary', 'get_providers', 'list_pending_updates', 'list_skills', 'start_drift_watcher'].sort(),
    );
    expect(useDrift.getState().watcherRunning).toBe(true);
  });

  it('checks the app updater at 15 s, sweeps GitHub at 20 s, and then never polls', async () => {
    app = startApp();
    await settle();
    calls.length = 0;
    await vi.advanceTimersByTimeAsync(14_999);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(['shell:updater_check']);
    expect(useAppUpdater.getState()).toMatchObject({ status: 'available', offer: { version: '9.0.0' } });
    await vi.advanceTimersByTimeAsync(4_999);
    expect(calls).toEqual(['shell:updater_check']);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(['shell:updater_check', 'check_all_for_updates', 'list_pending_updates']);
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(calls).toHaveLength(3);
  });

  it('lists pending updates after the sweep even when the sweep fails', async () => {
    failing.add('check_all_for_updates');
    app = startApp();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls.slice(-2)).toEqual(['check_all_for_updates', 'list_pending_updates']);
    expect(useUpdates.getState().sweeping).toBe(false);
  });

  it('keeps a silent updater check silent when it fails', async () => {
    failing.add('shell:updater_check');
    app = startApp();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(useAppUpdater.getState()).toMatchObject({ status: 'idle', offer: null });
    expect(useUi.getState().toasts).toEqual([]);
  });

  it('survives every start-up call failing', async () => {
    failing = new Set(['list_skills', 'get_providers', 'get_app_config', 'list_pending_updates', 'get_drift_summary', 'start_drift_watcher']);
    app = startApp();
    await settle();
    expect(useDrift.getState().watcherRunning).toBe(false);
    window.dispatchEvent(new Event('blur'));
    await settle();
    expect(calls).not.toContain('stop_drift_watcher');
  });

  it.each(['vellomar://updates-checked', 'vellomar://updates-available'])('%s fetches the pending updates again', async (event) => {
    app = startApp();
    await settle();
    calls.length = 0;
    listeners.get(event)!({ updates_found: 1 });
    await settle();
    expect(calls).toEqual(['list_pending_updates']);
  });

  it('reads the drift summary again when the watcher says it recorded drift, focus or not', async () => {
    app = startApp();
    await settle();
    calls.length = 0;
    listeners.get('vellomar://drift-recorded')!({ project_id: 'p1' });
    await settle();
    expect(calls).toEqual(['get_drift_summary']);
    expect(useDrift.getState().recorded).toBe(1);  // open event lists read again too
  });

  it('drives the ingestion bar and clears it 1.2 s after a payload marked done', async () => {
    app = startApp();
    const progress = { provider: 'claude', transcripts_seen: 1, transcripts_total: 4, invocations_recorded: 0, prompts_recorded: 0, current_project: null };
    listeners.get('session:ingest_progress')!({ ...progress, done: false });
    expect(useIngest.getState().progress?.transcripts_seen).toBe(1);
    listeners.get('session:ingest_progress')!({ ...progress, transcripts_seen: 4, done: true });
    await vi.advanceTimersByTimeAsync(1_199);
    expect(useIngest.getState().progress?.done).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(useIngest.getState().progress).toBeNull();
  });

  it('opens the tour until it is finished, and again on the replay event', async () => {
    app = startApp();
    expect(useUi.getState().tourOpen).toBe(true);
    app.stop();
    useUi.setState({ tourOpen: false });
    window.localStorage.setItem(KEYS.onboardingComplete, '1');
    app = startApp();
    expect(useUi.getState().tourOpen).toBe(false);
    window.dispatchEvent(new Event(REPLAY_TOUR_EVENT));
    expect(useUi.getState().tourOpen).toBe(true);
  });

  it('follows window focus with the watcher', async () => {
    app = startApp();
    await settle();
    calls.length = 0;
    window.dispatchEvent(new Event('blur'));
    await settle();
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(calls[0]).toBe('stop_drift_watcher');
    expect(calls.slice(1).sort()).toEqual(['get_drift_summary', 'start_drift_watcher']);
  });
});
