// Import from a GitHub repository: the core lists the files that look like skills or rule files
// (with how sure it is of each), the user picks some, and the picked ones become library records
// that remember their origin, so updates upstream can be found later.
import { useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { DetectedSkill, SkillMeta } from '../../ipc/types';
import { errorText, useCommand } from '../../lib/useCommand';
import { useUi } from '../../stores/ui';
import '../../components/updates/updates.css';
import { CoreError } from '../../components/CoreError';

export function GitHubImport({ onImported }: { onImported(created: SkillMeta[]): void }) {
  const toast = useUi((s) => s.toast);
  const [url, setUrl] = useState('');
  const [source, setSource] = useState('');
  const [candidates, setCandidates] = useState<DetectedSkill[] | null>(null);
  const [picked, setPicked] = useState<Set<string>>(new Set());
  const { busy, error, run } = useCommand('inline');

  const find = async () => {
    const address = url.trim();
    if (!address) return;
    setCandidates(null);
    await run(async () => {
      const found = await cmd.importFromGithub(address);
      setCandidates(found);
      setSource(address);
      setPicked(new Set(found.map((c) => c.path)));
    });
  };

  const importPicked = async () => {
    if (!candidates) return;
    const chosen = candidates.filter((c) => picked.has(c.path));
    await run(async () => {
      const created = await cmd.importSelectedSkills(chosen, source);
      const failed = chosen.length - created.length;
      toast(`Imported ${created.length} of ${chosen.length}${failed ? ` (${failed} could not be read)` : ''}`,
        failed ? 'error' : undefined);
      setCandidates(null);
      setUrl('');
      onImported(created);
    }, { onError: (e) => toast(errorText(e), 'error') });
  };

  const toggle = (path: string, on: boolean) => {
    const next = new Set(picked);
    if (on) next.add(path);
    else next.delete(path);
    setPicked(next);
  };

  return (
    <div className="stack small" data-testid="github-import">
      <form className="row" onSubmit={(e) => { e.preventDefault(); void find(); }}>
        <input className="grow" type="text" placeholder="https://github.com/owner/repo" aria-label="GitHub repository URL"
          value={url} onChange={(e) => setUrl(e.target.value)} />
        <button type="submit" disabled={busy || !url.trim()}>{busy && !candidates ? 'Looking…' : 'Find skills'}</button>
      </form>
      {error && <CoreError text={error} />}
      {candidates && candidates.length === 0 && <p className="muted">No skill or rule files in that repository.</p>}
      {candidates && candidates.length > 0 && (
        <>
          <div className="row small">
            <span className="muted">{candidates.length} found · {picked.size} picked</span>
            <button type="button" className="link-button" onClick={() => setPicked(new Set(candidates.map((c) => c.path)))}>all</button>
            <button type="button" className="link-button" onClick={() => setPicked(new Set())}>none</button>
          </div>
          <div className="github-candidates" data-testid="github-candidates">
            {candidates.map((c) => (
              <label key={c.path} title={c.path}>
                <input type="checkbox" checked={picked.has(c.path)} onChange={(e) => toggle(c.path, e.target.checked)} />
                <span className="stack tight">
                  <span>{c.name}</span>
                  <span className="path muted mono">{c.path}</span>
                </span>
                <span className="tag">{c.detected_type}</span>
                <span className="score" data-testid="candidate-score">{Math.round(c.confidence * 100)}%</span>
              </label>
            ))}
          </div>
          <div className="row">
            <button type="button" className="primary" onClick={() => void importPicked()} disabled={busy || picked.size === 0}>
              Import {picked.size} selected</button>
            <button type="button" className="link-button" onClick={() => setCandidates(null)}>Cancel</button>
          </div>
        </>
      )}
    </div>
  );
}
