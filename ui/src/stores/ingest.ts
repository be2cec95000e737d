// Progress of a session-transcript ingestion, fed by the core's "session:ingest_progress" event.
// The bar is cleared 1.2 seconds after a payload marked done.
import { create } from 'zustand';
import type { SessionIngestProgress } from '../ipc/types';
import { INGEST_PROGRESS_CLEAR_MS } from '../lib/constants';

export interface IngestState {
  progress: SessionIngestProgress | null;
  receive(payload: unknown): void;
}

let clearTimer: ReturnType<typeof setTimeout> | null = null;

function isProgress(p: unknown): p is SessionIngestProgress {
  return !!p && typeof p === 'object' && typeof (p as SessionIngestProgress).done === 'boolean';
}

export const useIngest = create<IngestState>()((set) => ({
  progress: null,
  receive(payload) {
    if (!isProgress(payload)) return;
    if (clearTimer) {
      clearTimeout(clearTimer);
      clearTimer = null;
    }
    set({ progress: payload });
    if (payload.done) {
      clearTimer = setTimeout(() => {
        clearTimer = null;
        set({ progress: null });
      }, INGEST_PROGRESS_CLEAR_MS);
    }
  },
}));

/** 0..1, or null while the total is not known yet. */
export function ingestFraction(p: SessionIngestProgress): number | null {
  if (!p.transcripts_total) return p.done ? 1 : null;
  return Math.min(1, p.transcripts_seen / p.transcripts_total);
}
