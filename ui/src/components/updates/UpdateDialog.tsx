// One pending update: the library's text beside the upstream text, where the record is
// deployed, and the choice to apply it (into the library, to chosen projects) or dismiss it.
import { useEffect, useMemo, useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { ApplyUpdateReport, PendingUpdate, UpdatePreview } from '../../ipc/types';
import { diffCounts, lineDiff } from '../../lib/textDiff';
import { foldRows } from '../../lib/lineDiff';
import { plural } from '../../lib/plural';
import { useCommand } from '../../lib/useCommand';
import { useSkills } from '../../stores/skills';
import { useUi } from '../../stores/ui';
import { useUpdates } from '../../stores/updates';
import { CoreError } from '../CoreError';

function UpstreamDiff({ current, upstream }: { current: string; upstream: string }) {
  const lines = useMemo(() => lineDiff(current, upstream), [current, upstream]);
  const { additions, deletions } = diffCounts(lines);
  const blocks = useMemo(() => foldRows(lines, (l) => l.kind !== 'same'), [lines]);
  return (
    <div className="stack small">
      <div className="row small">
        <span className="diff-add">+{additions}</span>
        <span className="diff-del">−{deletions}</span>
        <span className="muted">library text → upstream text</span>
      </div>
      <div className="update-diff mono" data-testid="update-diff">
        <table>
          <tbody>
            {blocks.map((b) =>
              b.kind === 'gap' ? (
                <tr key={`gap-${b.from}`} className="gap"><td colSpan={4}>⋯ {plural(b.count, 'unchanged line')}</td></tr>
              ) : (
                b.rows.map((l) => (
                  <tr key={`${l.oldNo}-${l.newNo}`} className={l.kind === 'same' ? undefined : l.kind} data-kind={l.kind}>
                    <td className="no">{l.oldNo ?? ''}</td>
                    <td className="no">{l.newNo ?? ''}</td>
                    <td className="mark">{l.kind === 'add' ? '+' : l.kind === 'del' ? '−' : ''}</td>
                    <td>{l.text}</td>
                  </tr>
                ))
              ),
            )}
          </tbody>
        </table>
      </div>
    </div>
  );
}

function reportText(report: ApplyUpdateReport, preview: UpdatePreview): string {
  const name = (id: string) => preview.deployed_to_projects.find((p) => p.project_id === id)?.project_name ?? id;
  const parts: string[] = [];
  if (report.inventory_updated) parts.push('Library updated');
  if (report.projects_updated.length) parts.push(`redeployed to ${report.projects_updated.map(name).join(', ')}`);
  if (report.projects_skipped.length)
    parts.push(`skipped ${report.projects_skipped.map((s) => `${name(s.project_id)} (${s.reason})`).join(', ')}`);
  return parts.length ? parts.join('; ') : 'Nothing was changed';
}

export function UpdateDialog({ update, onBack }: { update: PendingUpdate; onBack(): void }) {
  const toast = useUi((s) => s.toast);
  const remove = useUpdates((s) => s.remove);
  const reloadSkills = useSkills((s) => s.load);
  const [preview, setPreview] = useState<UpdatePreview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [updateInventory, setUpdateInventory] = useState(true);
  const [includePinned, setIncludePinned] = useState(false);
  const [chosen, setChosen] = useState<string[]>([]);
  const { busy, run } = useCommand();
  const [outcome, setOutcome] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setPreview(null);
    setError(null);
    cmd.getUpdatePreview(update.skill_id).then(
      (p) => {
        if (!live) return;
        setPreview(p);
        // Every unpinned deployment is offered for the redeploy at first.
        setChosen(p.deployed_to_projects.filter((d) => !d.pinned).map((d) => d.project_id));
      },
      (e) => live && setError((e as Error).message),
    );
    return () => {
      live = false;
    };
  }, [update.skill_id, update.upstream_blob_sha]);

  const apply = async () => {
    if (!preview) return;
    await run(async () => {
      const report = await cmd.applyUpdate(update.skill_id, updateInventory, chosen, includePinned);
      const text = reportText(report, preview);
      toast(text);
      setOutcome(text);
      if (report.inventory_updated) {
        remove(update.skill_id);
        void reloadSkills();
      }
    });
  };

  const dismiss = () =>
    run(async () => {
      await cmd.dismissUpdate(update.skill_id);
      remove(update.skill_id);
      toast(`Dismissed the update of “${update.skill_name}”`);
    });

  const toggle = (id: string, on: boolean) => setChosen(on ? [...chosen, id] : chosen.filter((c) => c !== id));
  const hasPinned = preview?.deployed_to_projects.some((d) => d.pinned) ?? false;

  return (
    <div className="stack" data-testid="update-dialog" role="region" aria-label={`Update of ${update.skill_name}`}>
      <div className="row">
        <button type="button" className="link-button" onClick={onBack}>← All updates</button>
      </div>
      <div>
        <h3>{update.skill_name}</h3>
        <p className="muted small">
          {update.coords.owner}/{update.coords.repo} · <code>{update.coords.path}</code> · {update.coords.git_ref} ·{' '}
          <code>{update.upstream_blob_sha.slice(0, 7)}</code>
        </p>
      </div>
      {error && <CoreError text={error} />}
      {!preview && !error && <p className="muted">Loading the preview…</p>}
      {preview && (
        <>
          {preview.user_diverged && (
            <div className="error-box" role="note" data-testid="diverged-note">
              This record was edited here since it was taken from GitHub. Taking the upstream text replaces those
              edits; a backup version is kept in its history.
            </div>
          )}
          <UpstreamDiff current={preview.current_raw_content} upstream={preview.upstream_raw_content} />
          <label className="chip">
            <input type="checkbox" checked={updateInventory} onChange={(e) => setUpdateInventory(e.target.checked)} />
            Update the inventory (take the upstream text into the library)
          </label>
          <fieldset className="field">
            <legend>Redeploy to projects</legend>
            {preview.deployed_to_projects.length === 0 && <p className="muted small">Not deployed to any project.</p>}
            <div className="update-projects">
              {preview.deployed_to_projects.map((d) => (
                <label key={d.project_id} title={d.project_path}>
                  <input type="checkbox" checked={chosen.includes(d.project_id)} disabled={d.pinned && !includePinned}
                    onChange={(e) => toggle(d.project_id, e.target.checked)} />
                  <span>{d.project_name}</span>
                  <span className="muted small">{d.project_path}</span>
                  {d.pinned && <span className="tag warn">pinned</span>}
                </label>
              ))}
            </div>
            {hasPinned && (
              <label className="chip">
                <input type="checkbox" checked={includePinned} onChange={(e) => setIncludePinned(e.target.checked)} />
                Include pinned deployments
              </label>
            )}
          </fieldset>
          {outcome && <p className="small" data-testid="update-outcome">{outcome}</p>}
          <div className="row">
            <button type="button" className="primary" onClick={() => void apply()}
              disabled={busy || (!updateInventory && chosen.length === 0)}>Apply update</button>
            <button type="button" onClick={() => void dismiss()} disabled={busy}>Dismiss</button>
          </div>
        </>
      )}
    </div>
  );
}
