// One artifact tab of the project detail page (skills, agents, mcps, commands, rules, context,
// settings, config): the project's files of that kind, one opened for reading and editing, saved
// back through the core (whose path guard may refuse, with its own text shown here), or collected
// into the library.
import { useCallback, useEffect, useMemo, useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { ArtifactContent } from '../../ipc/deployTypes';
import { ARTIFACT_TAB_LABELS, artifactTab, type ArtifactTab as Tab } from '../../lib/artifactTabs';
import { baseProvider, collectClashes, collectItemFor } from '../../lib/collect';
import { useSkills } from '../../stores/skills';
import { useUi } from '../../stores/ui';
import { errorMessage } from '../deploy/useDeployTools';
import { useCommand } from '../../lib/useCommand';
import { CoreError } from '../CoreError';

function CollectForm({ file, onDone }: { file: ArtifactContent; onDone(): void }) {
  const proposed = collectItemFor(file);
  const reloadSkills = useSkills((s) => s.load);
  const toast = useUi((s) => s.toast);
  const [name, setName] = useState(proposed.name);
  const [description, setDescription] = useState('');
  const { busy, error, run } = useCommand('inline');
  const library = useSkills((s) => s.skills);
  // Warned before sending: collecting a file whose name the library holds makes a second record.
  const taken = collectClashes([{ ...proposed, name: name.trim() || proposed.name }], library).length > 0;
  const submit = () =>
    run(async () => {
      const skill = await cmd.collectArtifact(file.path, name.trim() || proposed.name, description, proposed.platforms, proposed.tags);
      toast(`Collected ${skill.name} into the library`);
      await reloadSkills();
      onDone();
    });
  return (
    <form className="stack" aria-label="Collect this file" onSubmit={(e) => { e.preventDefault(); void submit(); }}>
      <div className="row wrap">
        <label className="field grow"><span>Library name</span>
          <input value={name} onChange={(e) => setName(e.target.value)} /></label>
        <label className="field grow"><span>Description</span>
          <input value={description} onChange={(e) => setDescription(e.target.value)} /></label>
        <button type="submit" className="primary" disabled={busy}>{taken ? 'Keep both' : 'Collect'}</button>
        <button type="button" className="link-button" onClick={onDone}>{taken ? 'Skip' : 'Cancel'}</button>
      </div>
      {taken && (
        <p className="warn-text" role="status">
          The library already holds a record named “{name.trim() || proposed.name}”. Keep both, rename this one, or skip it.
        </p>
      )}
      {error && <CoreError text={error} />}
    </form>
  );
}

function FileEditor({ path, onSaved }: { path: string; onSaved(): void }) {
  const toast = useUi((s) => s.toast);
  const [file, setFile] = useState<ArtifactContent | null>(null);
  const [text, setText] = useState('');
  const { busy: saving, error, setError, run } = useCommand('inline');
  const [collecting, setCollecting] = useState(false);

  useEffect(() => {
    let live = true;
    setError(null);
    setCollecting(false);
    cmd
      .readArtifactContent(path)
      .then((f) => {
        if (!live) return;
        setFile(f);
        setText(f.content);
      })
      .catch((e) => {
        if (!live) return;
        setFile(null);
        setError(errorMessage(e));
      });
    return () => {
      live = false;
    };
  }, [path, setError]);

  // The guard's and the writer's texts are shown as the core sent them.
  const save = () =>
    run(async () => {
      await cmd.writeArtifactContent(path, text);
      setFile(file && { ...file, content: text });
      toast('Saved');
      onSaved();
    });

  const dirty = file !== null && text !== file.content;
  return (
    <div className="stack" data-testid="artifact-editor">
      <div className="row small">
        <code className="grow">{path}</code>
        {file && <span className="pill">{file.provider}</span>}
        {file && <span className="muted">{file.artifact_type} · {file.size_bytes} bytes</span>}
      </div>
      {error && <div className="error-box" role="alert" data-testid="artifact-error">{error}</div>}
      {file && (
        <>
          {file.content_too_large ? (
            // Its text was not read, so there is nothing to edit: saving would replace the file.
            <p className="notice" data-testid="artifact-too-large">Too large to show or edit here ({file.size_bytes} bytes).</p>
          ) : (
            <textarea className="mono" rows={18} value={text} aria-label="Artifact text" onChange={(e) => setText(e.target.value)} />
          )}
          <div className="row">
            {!file.content_too_large && (
              <>
                <button className="primary" disabled={saving || !dirty} onClick={() => void save()}>Save</button>
                <button disabled={saving || !dirty} onClick={() => setText(file.content)}>Revert</button>
              </>
            )}
            <button disabled={collecting} onClick={() => setCollecting(true)}>Collect into library…</button>
          </div>
          {collecting && <CollectForm file={file} onDone={() => setCollecting(false)} />}
        </>
      )}
    </div>
  );
}

/** One entry per file: a file several assistants read (AGENTS.md) lists all of them. */
function filesOnce(files: readonly ArtifactContent[]): (ArtifactContent & { providers: string[] })[] {
  const byPath = new Map<string, ArtifactContent & { providers: string[] }>();
  for (const f of files) {
    const seen = byPath.get(f.path);
    if (seen) {
      if (!seen.providers.includes(f.provider)) seen.providers.push(f.provider);
    } else {
      byPath.set(f.path, { ...f, providers: [f.provider] });
    }
  }
  return [...byPath.values()];
}

/** The files of one kind in the project at `projectPath`. */
export function ArtifactTab({ projectPath, tab }: { projectPath: string; tab: Tab }) {
  const [files, setFiles] = useState<ArtifactContent[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      const all = await cmd.listProjectArtifacts(projectPath);
      setFiles(Array.isArray(all) ? all : []);
      setError(null);
    } catch (e) {
      setFiles([]);
      setError(errorMessage(e));
    }
  }, [projectPath]);

  useEffect(() => {
    setOpen(null);
    void load();
  }, [load, tab]);

  const inTab = useMemo(() => (files ?? []).filter((f) => artifactTab(f) === tab), [files, tab]);
  const shown = useMemo(() => filesOnce(inTab.filter((f) => !f.skipped)), [inTab]);
  // Links leading out of the project: named with the reason, never opened.
  const skipped = useMemo(() => inTab.filter((f) => f.skipped), [inTab]);
  const relative = (p: string) => (p.startsWith(projectPath.replace(/\/+$/, '') + '/') ? p.slice(projectPath.replace(/\/+$/, '').length + 1) : p);

  return (
    <div className="split" data-testid={`artifact-tab-${tab}`}>
      <div className="list-pane">
        {error && <CoreError text={error} />}
        <ul className="plain-list" data-testid="artifact-list">
          {shown.map((f) => (
            <li key={f.path}>
              <button className={f.path === open ? 'skill-item active' : 'skill-item'} onClick={() => setOpen(f.path)}>
                <span className="skill-name">{relative(f.path)}</span>
                <span className="muted small">{f.providers.map(baseProvider).join(', ')} · {f.size_bytes} bytes</span>
              </button>
            </li>
          ))}
          {skipped.map((f) => (
            <li key={`skipped:${f.path}`} className="skipped-item" data-testid="artifact-skipped">
              <span className="skill-name">{relative(f.path)}</span>
              <span className="warn-text small">Skipped: {f.skipped}</span>
            </li>
          ))}
          {files !== null && shown.length === 0 && skipped.length === 0 && !error && (
            <li className="muted">No {ARTIFACT_TAB_LABELS[tab].toLowerCase()} files in this project.</li>
          )}
        </ul>
      </div>
      <div className="detail-pane">
        {open ? <FileEditor path={open} onSaved={() => void load()} /> : <p className="muted">Pick a file to read or edit it.</p>}
      </div>
    </div>
  );
}
