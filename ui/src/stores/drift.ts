// Drift summaries for the title-bar badge and the watcher's running flag.
//
// The drift reads reject when their call fails (the failure is already recorded in diagnostics by
// `invoke`), so that every caller can show the failure and keep the list it had: a failed read is
// never an empty list. The commands without a list result are called through wrappers that never
// throw.
//
// Watcher control follows the window's focus: gaining focus starts the watcher, losing it stops the
// watcher, but only one this interface started itself. Starts and stops run one after another in the
// order the focus changes happened, so a blur that arrives while a start is still on its way waits for
// that start and then stops it, and a stop is only ever sent after a start of ours that succeeded.
import { create } from 'zustand';
import * as cmd from '../ipc/commands';
import type { DriftCheckReport, DriftEvent, DriftResolution, DriftSummary } from '../ipc/types';

/** The list a call answered; a reply that is not a list is a failure too. */
async function listOf<T>(command: string, call: () => Promise<T[]>): Promise<T[]> {
  const value = await call();
  if (!Array.isArray(value)) throw new Error(`${command} answered something other than a list`);
  return value;
}

async function orNull(call: () => Promise<unknown>): Promise<null> {
  try {
    await call();
  } catch {
    /* recorded in diagnostics */
  }
  return null;
}

export const driftCalls = {
  getDriftSummary: () => listOf<DriftSummary>('get_drift_summary', cmd.getDriftSummary),
  getDriftEvents: (projectId: string | null = null, onlyUnresolved: boolean | null = null) =>
    listOf<DriftEvent>('get_drift_events', () => cmd.getDriftEvents(projectId, onlyUnresolved)),
  /** The check of every tracked file of the project, with the files it could not judge. */
  checkDriftForProject: async (projectId: string): Promise<DriftCheckReport> => {
    const report = await cmd.checkDriftForProject(projectId);
    if (!report || !Array.isArray(report.events) || !Array.isArray(report.unchecked))
      throw new Error('check_drift_for_project answered something other than a report');
    return report;
  },
  startDriftWatcher: () => orNull(cmd.startDriftWatcher),
  stopDriftWatcher: () => orNull(cmd.stopDriftWatcher),
};

export interface DriftState {
  summaries: DriftSummary[];
  watcherRunning: boolean;
  /** Counts the core's "drift recorded" announcements, so every open list of events reads again. */
  recorded: number;
  loadSummary(): Promise<void>;
  /** The core recorded drift (the watcher, its start, or a resolution's second look): read it again. */
  noteRecorded(): Promise<void>;
  startWatcher(): Promise<void>;
  stopWatcherIfOurs(): Promise<void>;
  onFocus(): Promise<void>;
  onBlur(): Promise<void>;
  /** Sets a project's badge count from its open events, as a list or a refresh just answered. */
  setProjectOpen(projectId: string, openCount: number): void;
  /**
   * Resolves an event: the badge drops at once, then the summary is read again from the core.
   * Rejects when the resolution failed.
   */
  resolve(event: DriftEvent, resolution: DriftResolution): Promise<void>;
}

let queue: Promise<void> = Promise.resolve();

function serially(op: () => Promise<void>): Promise<void> {
  queue = queue.then(op, op);
  return queue;
}

export const useDrift = create<DriftState>()((set, get) => ({
  summaries: [],
  watcherRunning: false,
  recorded: 0,

  async loadSummary() {
    try {
      set({ summaries: await driftCalls.getDriftSummary() });
    } catch {
      /* recorded in diagnostics; the badge keeps the last count read */
    }
  },

  noteRecorded() {
    set({ recorded: get().recorded + 1 });
    return get().loadSummary();
  },

  startWatcher() {
    return serially(async () => {
      // The wrapper's null result cannot tell success from failure, so the flag is set here only when
      // the call itself came back without an error.
      try {
        await cmd.startDriftWatcher();
        set({ watcherRunning: true });
      } catch {
        /* recorded in diagnostics; not ours to stop later */
      }
    });
  },

  stopWatcherIfOurs() {
    return serially(async () => {
      if (!get().watcherRunning) return;
      try {
        await cmd.stopDriftWatcher();
        set({ watcherRunning: false });
      } catch {
        /* still ours: the next blur tries again */
      }
    });
  },

  async onFocus() {
    await Promise.all([get().startWatcher(), get().loadSummary()]);
  },

  onBlur() {
    return get().stopWatcherIfOurs();
  },

  setProjectOpen(projectId, openCount) {
    set({ summaries: withCount(get().summaries, projectId, openCount) });
  },

  async resolve(event, resolution) {
    const current = get().summaries.find((s) => s.project_id === event.project_id)?.unresolved_count ?? 0;
    set({ summaries: withCount(get().summaries, event.project_id, Math.max(0, current - 1)) });
    try {
      await cmd.markDriftResolved(event.id, resolution);
    } finally {
      await get().loadSummary();
    }
  },
}));

function withCount(summaries: DriftSummary[], projectId: string, count: number): DriftSummary[] {
  const others = summaries.filter((s) => s.project_id !== projectId);
  return count > 0 ? [...others, { project_id: projectId, unresolved_count: count }] : others;
}

export function unresolvedTotal(summaries: DriftSummary[]): number {
  return summaries.reduce((sum, s) => sum + (Number.isFinite(s.unresolved_count) ? s.unresolved_count : 0), 0);
}

export function resetDriftForTests(): void {
  queue = Promise.resolve();
  useDrift.setState({ summaries: [], watcherRunning: false, recorded: 0 });
}
