// Bringing a project's files into the library: list the folder's artifact files, pick some, and
// collect them 25 at a time with a running count. Files that fail are deselected and shown with
// the core's text, so a second run sends only what is left.
import { useEffect, useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { ArtifactContent, CollectFailure } from '../../ipc/deployTypes';
import { pickFolder } from '../FolderPrompt';
import {
  collectInBatches,
  collectItemFor,
  deselectFailed,
  progressText,
  type CollectProgress,
} from '../../lib/collect';
import { useProjects } from '../../stores/projects';
import { useSkills } from '../../stores/skills';
import { useUi } from '../../stores/ui';
import { errorMessage } from './useDeployTools';

export function CollectPanel({ initialPath = '', onClose }: { initialPath?: string; onClose?(): void }) {
  const projects = useProjects((s) => s.projects);
  const loadProjects = useProjects((s) => s.load);
  const reloadSkills = useSkills((s) => s.load);
  const toast = useUi((s) => s.toast);
  const [path, setPath] = useState(initialPath);
  const [files, setFiles] = useState<ArtifactContent[] | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [progress, setProgress] = useState<CollectProgress | null>(null);
  const [failures, setFailures] = useState<CollectFailure[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    void loadProjects();
  }, [loadProjects]);

  const list = async (folder = path) => {
    if (!folder.trim()) return;
    setError(null);
    setFailures([]);
    setProgress(null);
    try {
      const found = await cmd.listProjectArtifacts(folder.trim());
      setFiles(found);
      setSelected(new Set(found.map((f) => f.path)));
    } catch (e) {
      setFiles(null);
      setError(errorMessage(e));
    }
  };

  const browse = async () => {
    try {
      const picked = await pickFolder('Select Project Folder');
      if (picked) {
        setPath(picked);
        await list(picked);
      }
    } catch (e) {
      toast(errorMessage(e), 'error');
    }
  };

  const collect = async () => {
    if (!files) return;
    const items = files.filter((f) => selected.has(f.path)).map(collectItemFor);
    if (items.length === 0) return;
    setBusy(true);
    setFailures([]);
    try {
      const outcome = await collectInBatches(items, cmd.collectArtifacts, setProgress);
      setFailures(outcome.failed);
      setSelected((current) => deselectFailed(current, outcome.failedPaths));
      toast(`Collected ${outcome.imported.length} into the library${outcome.failed.length ? `, ${outcome.failed.length} failed` : ''}`,
        outcome.failed.length ? 'error' : 'info');
      await reloadSkills();
    } finally {
      setBusy(false);
    }
  };

  const toggle = (p: string, on: boolean) => {
    const next = new Set(selected);
    if (on) next.add(p);
    else next.delete(p);
    setSelected(next);
  };

  return (
    <section className="card stack" aria-label="Collect into the library" data-testid="collect-panel">
      <div className="row">
        <h3 className="grow">Collect into the library</h3>
        {onClose && <button className="icon-button" aria-label="Close" onClick={onClose}>×</button>}
      </div>
      <form className="row wrap" onSubmit={(e) => { e.preventDefault(); void list(); }}>
        <label className="field grow"><span>Project folder</span>
          <input list="collect-projects" value={path} onChange={(e) => setPath(e.target.value)} /></label>
        <datalist id="collect-projects">
          {projects.map((p) => <option key={p.id} value={p.path}>{p.name}</option>)}
        </datalist>
        <button type="button" onClick={() => void browse()}>Browse…</button>
        <button type="submit">List files</button>
      </form>
      {error && <div className="error-box" role="alert">{error}</div>}
      {files && (
        <>
          <div className="row small">
            <span className="grow muted">{files.length} files · {selected.size} selected</span>
            <button className="link-button" onClick={() => setSelected(new Set(files.map((f) => f.path)))}>All</button>
            <button className="link-button" onClick={() => setSelected(new Set())}>None</button>
          </div>
          <ul className="plain-list small" data-testid="collect-files">
            {files.map((f) => (
              <li key={f.path}>
                <label className="row">
                  <input type="checkbox" checked={selected.has(f.path)} onChange={(e) => toggle(f.path, e.target.checked)} />
                  <span className="grow">{f.name}</span>
                  <span className="pill">{f.provider}</span>
                  <span className="muted">{f.artifact_type}</span>
                </label>
              </li>
            ))}
            {files.length === 0 && <li className="muted">No artifact file in this folder.</li>}
          </ul>
          <div className="row">
            <button className="primary" disabled={busy || selected.size === 0} onClick={() => void collect()}>
              Collect {selected.size}
            </button>
            {progress && <span role="status" data-testid="collect-progress">{progressText(progress)}</span>}
          </div>
        </>
      )}
      {failures.length > 0 && (
        <ul className="plain-list small" data-testid="collect-failures">
          {failures.map((f, i) => <li key={`${f.file_path}-${i}`} className="error-text">{f.name}: {f.error}</li>)}
        </ul>
      )}
    </section>
  );
}
