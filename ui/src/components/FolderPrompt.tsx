// The typed-path prompt shown where the shell has no folder dialog (see stores/folderPrompt).
import { useEffect, useRef, useState } from 'react';
import { useFolderPrompt } from '../stores/folderPrompt';
import { useDialogFocus } from './useDialogFocus';

export { pickFolder, useFolderPrompt } from '../stores/folderPrompt';

export function FolderPrompt() {
  const title = useFolderPrompt((s) => s.title);
  const finish = useFolderPrompt((s) => s.finish);
  const [path, setPath] = useState('');
  const input = useRef<HTMLInputElement>(null);
  const form = useRef<HTMLFormElement>(null);
  const done = (value: string | null) => finish(value && value.trim() ? value.trim() : null);
  const onKeyDown = useDialogFocus(form, title !== null, () => done(null), input);
  useEffect(() => {
    if (title !== null) setPath('');
  }, [title]);
  if (title === null) return null;
  return (
    <div className="overlay" onMouseDown={() => done(null)}>
      <form ref={form} className="tour" role="dialog" aria-modal="true" aria-label={title} data-testid="folder-prompt"
        onMouseDown={(e) => e.stopPropagation()}
        onKeyDown={onKeyDown}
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
