// The portfolio: saved project folders with their todo counts, as `get_portfolio` lists them.
import { create } from 'zustand';
import * as cmd from '../ipc/commands';
import type { PortfolioProject } from '../ipc/portfolioTypes';

export interface PortfolioState {
  projects: PortfolioProject[];
  loaded: boolean;
  loading: boolean;
  error: string | null;
  load(): Promise<void>;
  /** Deletes a project; resolves with whether the core removed a row. */
  remove(id: string): Promise<boolean>;
}

let loadSeq = 0;

export const usePortfolio = create<PortfolioState>()((set, get) => ({
  projects: [],
  loaded: false,
  loading: false,
  error: null,
  async load() {
    const seq = ++loadSeq;
    set({ loading: true });
    try {
      const list = await cmd.getPortfolio();
      // A slower, older answer never replaces a newer one.
      if (seq === loadSeq) set({ projects: Array.isArray(list) ? list : [], loaded: true, loading: false, error: null });
    } catch (e) {
      if (seq === loadSeq) set({ loading: false, loaded: true, error: (e as Error).message });
    }
  },
  async remove(id) {
    const removed = (await cmd.deleteV2Project(id)) === true;
    set({ projects: get().projects.filter((p) => p.project.id !== id) });
    void get().load();
    return removed;
  },
}));
