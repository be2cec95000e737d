// What the interface does once the page has loaded: the start-up calls, the core's events, focus
// handling of the drift watcher, and the two one-shot timers. Nothing polls after that.
import { listen, type Unlisten } from '../ipc/transport';
import { recordError } from '../lib/diagnostics';
import { track } from '../lib/analytics';
import { GITHUB_SWEEP_DELAY_MS, UPDATER_CHECK_DELAY_MS } from '../lib/constants';
import { KEYS, readKey } from '../lib/storage';
import { useAppUpdater } from '../stores/appUpdater';
import { useDrift } from '../stores/drift';
import { useIngest } from '../stores/ingest';
import { useProviders } from '../stores/providers';
import { useSkills } from '../stores/skills';
import { useUi } from '../stores/ui';
import { useUpdates } from '../stores/updates';

export const EVENTS = {
  updatesChecked: 'vellomar://updates-checked',
  updatesAvailable: 'vellomar://updates-available',
  ingestProgress: 'session:ingest_progress',
  /** Sent each time the core records drift events: the badge and open event lists read them again. */
  driftRecorded: 'vellomar://drift-recorded',
} as const;

/** Window event that reopens the tour (sent by Settings, or by anyone with access to the page). */
export const REPLAY_TOUR_EVENT = 'dunmarrow:replay-tour';

export interface StartedApp {
  /** Settles when every start-up call has come back, successful or not. */
  ready: Promise<void>;
  /** Ends timers and subscriptions (tests; the window lives as long as the page). */
  stop(): void;
}

export function startApp(target: Window = window): StartedApp {
  const cleanups: Array<() => void> = [];

  // Start-up calls. Each store catches its own failure; the reason lands in diagnostics. When all
  // have come back the root element carries data-startup="done" (a mark for tests and probes).
  const startup = [
    useSkills.getState().load(),
    useProviders.getState().loadProviders(),
    useProviders.getState().loadConfig(),
    useUpdates.getState().refresh(),
    useDrift.getState().loadSummary(),
    useDrift.getState().startWatcher(),
  ];
  const ready = Promise.allSettled(startup).then(() => {
    if (typeof document !== 'undefined') document.documentElement.dataset.startup = 'done';
  });
  void track('app_opened');

  if (readKey(KEYS.onboardingComplete) !== '1') useUi.getState().setTourOpen(true);

  const unlisteners: Unlisten[] = [
    listen(EVENTS.updatesChecked, () => void useUpdates.getState().refresh()),
    listen(EVENTS.updatesAvailable, () => void useUpdates.getState().refresh()),
    listen(EVENTS.ingestProgress, (payload) => useIngest.getState().receive(payload)),
    listen(EVENTS.driftRecorded, () => void useDrift.getState().noteRecorded()),
  ];
  cleanups.push(() => unlisteners.forEach((u) => u()));

  const onFocus = () => void useDrift.getState().onFocus();
  const onBlur = () => void useDrift.getState().onBlur();
  const onReplayTour = () => useUi.getState().setTourOpen(true);
  target.addEventListener('focus', onFocus);
  target.addEventListener('blur', onBlur);
  target.addEventListener(REPLAY_TOUR_EVENT, onReplayTour);
  cleanups.push(() => {
    target.removeEventListener('focus', onFocus);
    target.removeEventListener('blur', onBlur);
    target.removeEventListener(REPLAY_TOUR_EVENT, onReplayTour);
  });

  const updaterTimer = setTimeout(() => void useAppUpdater.getState().check(), UPDATER_CHECK_DELAY_MS);
  const sweepTimer = setTimeout(() => void useUpdates.getState().sweep(), GITHUB_SWEEP_DELAY_MS);
  cleanups.push(() => {
    clearTimeout(updaterTimer);
    clearTimeout(sweepTimer);
  });

  return {
    ready,
    stop() {
      for (const cleanup of cleanups.splice(0)) cleanup();
    },
  };
}

/** Errors outside any call (a script fault, a rejected promise nobody awaited) go to diagnostics too. */
export function captureWindowErrors(target: Window = window): void {
  target.addEventListener('error', (e: ErrorEvent) => {
    recordError('window', e.message || String(e.error ?? 'script error'));
  });
  target.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    const reason = e.reason instanceof Error ? e.reason.message : String(e.reason);
    recordError('promise', reason);
    // The failure is recorded; keep it from surfacing as an uncaught error in the console.
    e.preventDefault();
  });
}
