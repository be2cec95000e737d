// Pending upstream updates of GitHub-imported records.
import { create } from 'zustand';
import * as cmd from '../ipc/commands';
import type { PendingUpdate } from '../ipc/types';

export interface UpdatesState {
  pending: PendingUpdate[];
  sweeping: boolean;
  refresh(): Promise<void>;
  sweep(): Promise<void>;
  remove(skillId: string): void;
}

export const useUpdates = create<UpdatesState>()((set, get) => ({
  pending: [],
  sweeping: false,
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
      await cmd.checkAllForUpdates();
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
    set({ pending: get().pending.filter((u) => u.skill_id !== skillId) });
  },
}));
