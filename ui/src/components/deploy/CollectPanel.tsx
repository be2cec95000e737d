// Bringing a project's files into the library: list the folder's artifact files, pick some, and
// collect them 25 at a time with a running count. Files that fail are deselected and shown with
// the core's text, so a second run sends only what is left.
import { useEffect, useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { ArtifactContent, CollectFailure } from '../../ipc/deployTypes';
import { pickFolder } from '../FolderPrompt';
import {
  applyChoices,
  collectClashes,
  collectInBatches,
  collectItemFor,
  deselectFailed,
  folderOf,
  progressText,
  sameText,
  type CollectChoice,
  type CollectClash,
  type CollectProgress,
} from '../../lib/collect';
import type { CollectItem } from '../../ipc/deployTypes';
import { useProjects } from '../../stores/projects';
import { useSkills } from '../../stores/skills';
import { useUi } from '../../stores/ui';
import { errorMessage } from './useDeployTools';
import { plural } from '../../lib/plural';
import { CoreError } from '../CoreError';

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
  const [listedRoot, setListedRoot] = useState('');
  // Files whose name a library record already has, waiting for skip or keep both.
  const [review, setReview] = useState<{ items: CollectItem[]; clashes: (CollectClash & { same: boolean })[] } | null>(null);
  const [choices, setChoices] = useState<Record<string, CollectChoice>>({});

  useEffect(() => {
    void loadProjects();
  }, [loadProjects]);

  const list = async (folder = path) => {
    if (!folder.trim()) return;
    setError(null);
    setFailures([]);
    setProgress(null);
    setReview(null);
    try {
      const found = await cmd.listProjectArtifacts(folder.trim());
      setFiles(found);
      setListedRoot(folder.trim());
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

  // Before anything is sent: files whose name the library already has are held back for a choice,
  // each marked when its text is the record's text too (collecting it again would only duplicate it).
  const collect = async () => {
    if (!files) return;
    const items = files.filter((f) => selected.has(f.path)).map(collectItemFor);
    if (items.length === 0) return;
    const clashes = collectClashes(items, useSkills.getState().skills);
    if (clashes.length === 0) return send(items);
    setBusy(true);
    const texts = new Map(files.map((f) => [f.path, f.content]));
    const marked = await Promise.all(clashes.map(async (c) => {
      const records = await Promise.all(c.recordIds.map((id) => cmd.getSkill(id).catch(() => null)));
      return { ...c, same: records.some((r) => r !== null && sameText(texts.get(c.file_path) ?? '', r)) };
    }));
    setBusy(false);
    setChoices(Object.fromEntries(marked.map((c) => [c.file_path, 'skip' as CollectChoice])));
    setReview({ items, clashes: marked });
  };

  const send = async (items: CollectItem[]) => {
    setReview(null);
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
      {error && <CoreError text={error} />}
      {files && (
        <>
          <div className="row small">
            <span className="grow muted">{plural(files.length, 'file')} · {selected.size} selected</span>
            <button className="link-button" onClick={() => setSelected(new Set(files.map((f) => f.path)))}>All</button>
            <button className="link-button" onClick={() => setSelected(new Set())}>None</button>
          </div>
          <ul className="plain-list small" data-testid="collect-files">
            {files.map((f) => (
              <li key={f.path}>
                <label className="row">
                  <input type="checkbox" checked={selected.has(f.path)} onChange={(e) => toggle(f.path, e.target.checked)} />
                  <span className="grow collect-file">{f.name} <span className="muted">{folderOf(f.path, listedRoot)}</span></span>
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
          {review && (
            <div className="card stack warn-box" role="group" aria-label="Already in the library" data-testid="collect-clashes">
              <p>
                {plural(review.clashes.length, 'file')} {review.clashes.length === 1 ? 'has' : 'have'} a name the library
                already holds. Skip {review.clashes.length === 1 ? 'it' : 'them'}, or keep both?
              </p>
              <ul className="plain-list small">
                {review.clashes.map((c) => (
                  <li key={c.file_path} className="row" data-file={c.file_path}>
                    <span className="grow">
                      <strong>{c.name}</strong> <span className="muted">{folderOf(c.file_path, listedRoot)}</span>
                      {c.same && <span className="tag"> same text as the record</span>}
                    </span>
                    <select aria-label={`Choice for ${folderOf(c.file_path, listedRoot)}/${c.name}`} value={choices[c.file_path] ?? 'skip'}
                      onChange={(e) => setChoices({ ...choices, [c.file_path]: e.target.value as CollectChoice })}>
                      <option value="skip">Skip</option>
                      <option value="keep_both">Keep both</option>
                    </select>
                  </li>
                ))}
              </ul>
              <div className="row">
                <button className="primary" disabled={busy} onClick={() => void send(applyChoices(review.items, choices, review.clashes))}>
                  Collect {applyChoices(review.items, choices, review.clashes).length}
                </button>
                <button onClick={() => setReview(null)}>Cancel</button>
              </div>
            </div>
          )}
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
