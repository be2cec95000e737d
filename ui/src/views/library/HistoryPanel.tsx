// Saved versions of one record: named checkpoints, a side-by-side comparison of any two versions,
// and restore (the core keeps a backup version of the state it replaces).
import { useCallback, useEffect, useMemo, useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { DiffResult, Skill, VersionEntry } from '../../ipc/types';
import { relativeTime } from '../../lib/time';
import { alignedRows, comparable, foldRows, rowCounts } from '../../lib/lineDiff';
import { plural } from '../../lib/plural';
import { useCommand } from '../../lib/useCommand';
import { useUi } from '../../stores/ui';

function versionLabel(v: VersionEntry): string {
  return `${v.message || 'version'} · v${v.version} · ${relativeTime(v.created_at)}, ${clockTime(v.created_at)}`;
}

/** The entry's time of day, so entries of the same minute still read apart. */
function clockTime(iso: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

/** The entry's length and its change against the entry before it (the next one in the list). */
function sizeChange(v: VersionEntry, before: VersionEntry | undefined): string {
  const size = new TextEncoder().encode(v.content).length;
  if (!before) return `${size} bytes`;
  const delta = size - new TextEncoder().encode(before.content).length;
  return `${size} bytes (${delta >= 0 ? '+' : '−'}${Math.abs(delta)})`;
}

function DiffView({ older, newer }: { older: VersionEntry; newer: VersionEntry }) {
  const { rows, bodiesOnly } = useMemo(() => {
    const c = comparable(older.content, newer.content);
    return { rows: alignedRows(c.oldText, c.newText), bodiesOnly: c.bodiesOnly };
  }, [older, newer]);
  const blocks = useMemo(() => foldRows(rows, (r) => r.kind !== 'same'), [rows]);
  const { additions, deletions } = rowCounts(rows);
  return (
    <div className="diff" data-testid="version-diff" data-bodies-only={bodiesOnly || undefined}>
      <div className="row small">
        <span className="diff-add">+{additions}</span>
        <span className="diff-del">−{deletions}</span>
        {additions + deletions === 0 && <span className="muted">These two versions are the same.</span>}
        {bodiesOnly && (
          <span className="muted" data-testid="bodies-only">
            One side is an auto-saved body without its frontmatter, so the bodies are compared.
          </span>
        )}
      </div>
      {additions + deletions > 0 && (
        <table className="diff-table mono">
          <colgroup><col className="diff-no-col" /><col /><col className="diff-no-col" /><col /></colgroup>
          <thead>
            <tr><th colSpan={2}>{versionLabel(older)}</th><th colSpan={2}>{versionLabel(newer)}</th></tr>
          </thead>
          <tbody>
            {blocks.map((block) =>
              block.kind === 'gap' ? (
                <tr key={`gap-${block.from}`} className="diff-gap">
                  <td colSpan={4}>⋯ {plural(block.count, 'unchanged line')}</td>
                </tr>
              ) : (
                block.rows.map((row, i) => (
                  <tr key={block.from + i} className={row.kind === 'same' ? undefined : 'diff-changed'} data-changed={row.kind !== 'same' || undefined}>
                    <td className="diff-no">{row.oldNo ?? ''}</td>
                    <td className={row.kind !== 'same' && row.left !== null ? 'diff-old' : undefined} data-side="old">{row.left ?? ''}</td>
                    <td className="diff-no">{row.newNo ?? ''}</td>
                    <td className={row.kind !== 'same' && row.right !== null ? 'diff-new' : undefined} data-side="new">{row.right ?? ''}</td>
                  </tr>
                ))
              ),
            )}
          </tbody>
        </table>
      )}
    </div>
  );
}

export function HistoryPanel({ skill, onRestored }: { skill: Skill; onRestored(s: Skill): void }) {
  const toast = useUi((s) => s.toast);
  const [versions, setVersions] = useState<VersionEntry[] | null>(null);
  const [olderId, setOlderId] = useState('');
  const [newerId, setNewerId] = useState('');
  const [diff, setDiff] = useState<DiffResult | null>(null);
  const [label, setLabel] = useState('');
  const { busy, run } = useCommand();

  const reload = useCallback(async () => {
    try {
      const list = await cmd.getSkillHistory(skill.id);
      setVersions(list);
      // Newest against the one before it, the question asked most often.
      setNewerId(list[0]?.id ?? '');
      setOlderId(list[1]?.id ?? '');
    } catch (e) {
      setVersions([]);
      toast((e as Error).message, 'error');
    }
  }, [skill.id, toast]);

  // A save or a restore changes `updated_at`; the history is read again then.
  useEffect(() => {
    void reload();
  }, [reload, skill.updated_at]);

  const older = versions?.find((v) => v.id === olderId) ?? null;
  const newer = versions?.find((v) => v.id === newerId) ?? null;
  useEffect(() => {
    setDiff(null);
    if (!older || !newer) return;
    let live = true;
    cmd.getVersionDiff(skill.id, older.id, newer.id).then(
      (d) => live && setDiff(d),
      (e: Error) => live && toast(e.message, 'error'),
    );
    return () => {
      live = false;
    };
  }, [skill.id, older, newer, toast]);

  const checkpoint = async () => {
    const name = label.trim();
    if (!name) {
      toast('Name the checkpoint first', 'error');
      return;
    }
    await run(async () => {
      await cmd.createCheckpoint(skill.id, name);
      setLabel('');
      toast('Checkpoint saved');
      await reload();
    });
  };

  const restore = (v: VersionEntry) =>
    run(async () => {
      const restored = await cmd.restoreVersion(skill.id, v.id);
      toast('Restored — the replaced text is kept as a backup version');
      onRestored(restored);
    });

  return (
    <section className="stack" aria-label="History">
      <form className="row" onSubmit={(e) => { e.preventDefault(); void checkpoint(); }}>
        <input className="grow" placeholder="Checkpoint name" aria-label="Checkpoint name" value={label}
          onChange={(e) => setLabel(e.target.value)} />
        <button type="submit" disabled={busy}>Checkpoint</button>
      </form>
      {versions === null && <p className="muted">Loading the history…</p>}
      {versions?.length === 0 && <p className="muted">No saved versions yet: saving a changed body or a checkpoint makes one.</p>}
      {versions && versions.length > 0 && (
        <ul className="version-list" data-testid="version-list">
          {versions.map((v, i) => (
            <li key={v.id} className="row" data-testid="version-entry">
              <span className="grow">
                <span className="muted small">#{versions.length - i}</span>{' '}
                <strong>{v.message || 'version'}</strong>{' '}
                <span className="muted small">
                  v{v.version} · <time dateTime={v.created_at} title={v.created_at}>{relativeTime(v.created_at)}, {clockTime(v.created_at)}</time>
                  {' · '}{sizeChange(v, versions[i + 1])}
                </span>
              </span>
              <button type="button" className="link-button" onClick={() => void restore(v)} disabled={busy}
                aria-label={`Restore ${v.message || 'version'} from ${relativeTime(v.created_at)}`}>Restore</button>
            </li>
          ))}
        </ul>
      )}
      {versions && versions.length > 1 && (
        <>
          <div className="row">
            <label className="field grow"><span>Older</span>
              <select value={olderId} onChange={(e) => setOlderId(e.target.value)}>
                {versions.map((v) => <option key={v.id} value={v.id}>{versionLabel(v)}</option>)}
              </select></label>
            <label className="field grow"><span>Newer</span>
              <select value={newerId} onChange={(e) => setNewerId(e.target.value)}>
                {versions.map((v) => <option key={v.id} value={v.id}>{versionLabel(v)}</option>)}
              </select></label>
          </div>
          {older && newer && diff && <DiffView older={older} newer={newer} />}
        </>
      )}
    </section>
  );
}
