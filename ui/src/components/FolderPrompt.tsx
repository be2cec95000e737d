// Choosing a folder: the native dialog where the shell has one, and a typed path where it has
// none (the browser carrier of the harness). Every "Browse…" and "Import folder…" goes through
// pickFolder, so no button ends in "dialog not found".
import { useEffect, useRef, useState } from 'react';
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

export function FolderPrompt() {
  const title = useFolderPrompt((s) => s.title);
  const finish = useFolderPrompt((s) => s.finish);
  const [path, setPath] = useState('');
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (title !== null) {
      setPath('');
      input.current?.focus();
    }
  }, [title]);
  if (title === null) return null;
  const done = (value: string | null) => finish(value && value.trim() ? value.trim() : null);
  return (
    <div className="overlay" onMouseDown={() => done(null)}>
      <form className="tour" role="dialog" aria-label={title} data-testid="folder-prompt"
        onMouseDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.key === 'Escape' && done(null)}
        onSubmit={(e) => { e.preventDefault(); done(path); }}>
        <h2>{title}</h2>
        <p className="muted">There is no folder dialog here. Type the folder’s full path.</p>
        <input ref={input} value={path} onChange={(e) => setPath(e.target.value)} placeholder="/home/you/projects/app"
          aria-label="Folder path" />
        <div className="row">
          <button type="submit" className="primary" disabled={!path.trim()}>Choose</button>
          <button type="button" onClick={() => done(null)}>Cancel</button>
        </div>
      </form>
    </div>
  );
}
