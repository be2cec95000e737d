// The library list as the core last reported it.
import { create } from 'zustand';
import * as cmd from '../ipc/commands';
import type { SkillMeta } from '../ipc/types';

export interface SkillsState {
  skills: SkillMeta[];
  loaded: boolean;
  loading: boolean;
  error: string | null;
  load(): Promise<void>;
}

export const useSkills = create<SkillsState>()((set) => ({
  skills: [],
  loaded: false,
  loading: false,
  error: null,
  async load() {
    set({ loading: true });
    try {
      const skills = await cmd.listSkills();
      set({ skills: Array.isArray(skills) ? skills : [], loaded: true, loading: false, error: null });
    } catch (e) {
      // The previous list stays; the failure is in diagnostics and shown by the view.
      set({ loading: false, error: (e as Error).message });
    }
  },
}));
