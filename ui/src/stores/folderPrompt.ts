// Choosing a folder: the native dialog where the shell has one, and a typed path where it has
// none (the browser carrier of the harness). Every "Browse…", "Choose…" and "Import folder…" goes
// through pickFolder, so no button ends in "dialog not found".
import { create } from 'zustand';
import { openDialog } from '../ipc/platform';

interface PromptState {
  title: string | null;
  resolve: ((path: string | null) => void) | null;
  ask(title: string): Promise<string | null>;
  finish(path: string | null): void;
}

export const useFolderPrompt = create<PromptState>((set, get) => ({
  title: null,
  resolve: null,
  ask(title) {
    get().resolve?.(null);
    return new Promise((resolve) => set({ title, resolve }));
  },
  finish(path) {
    const { resolve } = get();
    set({ title: null, resolve: null });
    resolve?.(path);
  },
}));

/** A folder chosen in the native dialog, or typed when there is no dialog; null when cancelled. */
export async function pickFolder(title: string): Promise<string | null> {
  let picked: string | null;
  try {
    picked = await openDialog({ title, directory: true });
  } catch {
    return useFolderPrompt.getState().ask(title);
  }
  return picked;
}
