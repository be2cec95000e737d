// Pending upstream updates of GitHub-imported records, and the one the update dialog is showing.
import { create } from 'zustand';
import * as cmd from '../ipc/commands';
import type { CheckSweepReport, PendingUpdate } from '../ipc/types';

export interface UpdatesState {
  pending: PendingUpdate[];
  sweeping: boolean;
  /** What the last sweep of this session reported (its failures are worth showing). */
  lastSweep: CheckSweepReport | null;
  /** The record whose update the dialog shows, or null for the list. */
  reviewing: string | null;
  refresh(): Promise<void>;
  sweep(): Promise<void>;
  remove(skillId: string): void;
  review(skillId: string | null): void;
}

export const useUpdates = create<UpdatesState>()((set, get) => ({
  pending: [],
  sweeping: false,
  lastSweep: null,
  reviewing: null,
  async refresh() {
    try {
      const pending = await cmd.listPendingUpdates();
      set({ pending: Array.isArray(pending) ? pending : [] });
    } catch {
      /* the previous list stays; the failure is in diagnostics */
    }
  },
  async sweep() {
    if (get().sweeping) return;
    set({ sweeping: true });
    try {
      const report = await cmd.checkAllForUpdates();
      if (report && Array.isArray(report.errors)) set({ lastSweep: report });
    } catch {
      /* a failed sweep may still have recorded some updates: list them anyway */
    }
    try {
      await get().refresh();
    } finally {
      set({ sweeping: false });
    }
  },
  remove(skillId) {
    const { pending, reviewing } = get();
    set({ pending: pending.filter((u) => u.skill_id !== skillId), reviewing: reviewing === skillId ? null : reviewing });
  },
  review(skillId) {
    set({ reviewing: skillId });
  },
}));
