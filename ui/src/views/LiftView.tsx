// Lift and shift: pick a source and a destination project, compare them, choose the source's
// artifacts, plan the move (Smart with an Anthropic key, else type-based), look at the planned
// rewrites, then write them into the destination.
import { useEffect, useMemo, useState } from 'react';
import * as cmd from '../ipc/commands';
import type { ArtifactContent } from '../ipc/deployTypes';
import type { DriftComparison, LiftResult, LiftTarget, ReferenceFinding } from '../ipc/liftTypes';
import { applyFindings, initialTicks, liftItems, mergeByPath, planGroups, relativeTo, setTick, takePlan, type PlanGroup, type PlanRow } from '../lib/lift';
import { plural } from '../lib/plural';
import { errorText, useCommand } from '../lib/useCommand';
import { viewInfo } from '../lib/views';
import { useProviders } from '../stores/providers';
import { ViewFrame } from './ViewFrame';
import './lift.css';

interface Place {
  path: string;
  name: string;
  portfolioId: string | null;
}


/** The start of a long text: a whole file of megabytes is written, not shown. */
const PREVIEW_CHARS = 262144;
const preview = (text: string) => (text.length > PREVIEW_CHARS ? `${text.slice(0, PREVIEW_CHARS)}\n… (${text.length - PREVIEW_CHARS} more characters)` : text);

/** Registered and portfolio projects, one entry per folder. */
async function loadPlaces(): Promise<Place[]> {
  const [registered, portfolio] = await Promise.all([
    cmd.listProjects().catch(() => []),
    cmd.getPortfolio().catch(() => []),
  ]);
  const byPath = new Map<string, Place>();
  for (const p of portfolio) byPath.set(p.project.path, { path: p.project.path, name: p.project.name, portfolioId: p.project.id });
  for (const p of registered) if (!byPath.has(p.path)) byPath.set(p.path, { path: p.path, name: p.name, portfolioId: null });
  return [...byPath.values()].sort((a, b) => a.name.localeCompare(b.name));
}

function CompareSummary({ result }: { result: DriftComparison }) {
  return (
    <div className="card" data-testid="lift-compare">
      <p>
        {result.shared_artifacts} shared · {result.in_sync_count} in sync · {result.content_drift.length} drifted ·{' '}
        {result.missing.length} missing · about {result.reconcile_minutes} min to reconcile
      </p>
      {result.content_drift.length > 0 && <p className="muted small">Drifted: {result.content_drift.map((d) => d.name).join(', ')}</p>}
      {result.missing.length > 0 && (
        <p className="muted small">Missing: {result.missing.map((m) => `${m.name} (from ${m.missing_from.join(', ')})`).join('; ')}</p>
      )}
    </div>
  );
}

const lineCount = (text: string) => text.split('\n').length - (text.endsWith('\n') ? 1 : 0);

/** What writing one planned file would do to the destination, in a few words. */
function targetNote(row: PlanRow, text: string): string {
  const t = row.target;
  if (!t) return '';
  if (t.refused) return `not written: ${t.refused}`;
  const through = t.lands_at ? `through a link, into ${t.lands_at}: ` : '';
  if (!t.exists) return 'new file';
  if (t.replaces === text) return `${through}the destination already holds this exact text`;
  if (t.replaces !== null) return `${through}replaces the destination's own file (${plural(lineCount(t.replaces), 'line')})`;
  if (t.replaces_too_large) return `${through}replaces the destination's own file (${t.replaces_size} bytes, too large to show)`;
  return t.lands_at ? `through a link, into ${t.lands_at}, which is not there yet` : 'something else is already there';
}

function PlanGroupView({ group, ticks, onTick, texts, findings, readers, busy }: {
  group: PlanGroup;
  ticks: Record<string, boolean>;
  onTick(rel: string, on: boolean): void;
  texts: Record<string, string>;
  findings: ReferenceFinding[];
  readers: Record<string, string[]>;
  busy: boolean;
}) {
  const shared = group.rows.length > 1;
  const rows = group.rows.map(({ rel, artifact: a, target }) => {
    const row = { rel, artifact: a, target };
    const text = texts[a.path];
    const changed = text !== a.content;
    const mine = findings.filter((f) => f.artifact_path === a.path);
    const marked = !!target && (target.exists || !!target.refused);
    return (
      <li key={a.path} data-rel={rel} data-marked={marked ? 'existing' : undefined} className={marked ? 'lift-row marked' : 'lift-row'}>
        <label className="row">
          <input type="checkbox" aria-label={`Write ${rel}`} checked={!!ticks[rel]} disabled={busy || !!target?.refused}
            onChange={(e) => onTick(rel, e.target.checked)} />
          <code>{rel}</code>
          <span className="muted small">{(readers[a.path] ?? [a.provider]).join(', ')} · {changed ? 'rewritten' : 'copied verbatim'}</span>
          {target && <span className={marked ? 'tag warn' : 'tag'} data-testid="lift-target-note">{targetNote(row, text)}</span>}
        </label>
        <details>
          <summary className="small">Show the text</summary>
          {mine.length > 0 && (
            <ul className="small">
              {mine.map((f, i) => <li key={i}>line {f.line}: {f.matched} → {f.suggested_replacement}</li>)}
            </ul>
          )}
          {a.content_too_large ? (
            <p className="muted small">Larger than 16 MiB ({a.size_bytes} bytes): too large to lift; it will not be written.</p>
          ) : (
            <pre className="small">{preview(text)}</pre>
          )}
          {target?.replaces != null && target.replaces !== text && (
            <>
              <p className="small">Now in the destination{target.lands_at ? ` (${target.lands_at})` : ''}, which writing would replace:</p>
              <pre className="small">{preview(target.replaces)}</pre>
            </>
          )}
        </details>
      </li>
    );
  });
  if (!shared) return <>{rows}</>;
  return (
    <li className="lift-group" data-testid="lift-group" data-lands-in={group.landsIn}>
      <p className="small">
        These land in one file, <code>{group.landsIn}</code>: tick at most one.
      </p>
      <ul className="plain-list">{rows}</ul>
    </li>
  );
}

export function LiftView() {
  const keySet = useProviders((s) => s.config?.anthropic_key_set ?? false);
  const [places, setPlaces] = useState<Place[]>([]);
  const [source, setSource] = useState('');
  const [dest, setDest] = useState('');
  const [comparison, setComparison] = useState<DriftComparison | null>(null);
  const [artifacts, setArtifacts] = useState<ArtifactContent[]>([]);
  const [readers, setReaders] = useState<Record<string, string[]>>({});
  const [targets, setTargets] = useState<LiftTarget[]>([]);
  const [ticks, setTicks] = useState<Record<string, boolean>>({});
  const [chosen, setChosen] = useState<Record<string, boolean>>({});
  const [mode, setMode] = useState<'type' | 'smart'>('type');
  const [texts, setTexts] = useState<Record<string, string> | null>(null);
  const [findings, setFindings] = useState<ReferenceFinding[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const { busy, error, setError, run } = useCommand('inline');
  const [result, setResult] = useState<LiftResult | null>(null);

  useEffect(() => {
    void loadPlaces().then(setPlaces);
  }, []);
  useEffect(() => {
    if (keySet) setMode('smart');
  }, [keySet]);

  const src = places.find((p) => p.path === source) ?? null;
  const dst = places.find((p) => p.path === dest) ?? null;
  const selected = useMemo(() => artifacts.filter((a) => chosen[a.path]), [artifacts, chosen]);
  const reset = () => {
    setComparison(null);
    setArtifacts([]);
    setTexts(null);
    setResult(null);
    setNotice(null);
    setError(null);
  };

  const compare = () =>
    run(async () => {
      if (!src?.portfolioId || !dst?.portfolioId) throw new Error('Compare needs both projects in the portfolio.');
      setComparison(await cmd.compareProjects([src.portfolioId, dst.portfolioId]));
    });

  const loadArtifacts = () =>
    run(async () => {
      if (!src) return;
      const list = await cmd.collectSourceArtifacts(src.path);
      const merged = mergeByPath(list.filter((a) => relativeTo(src.path, a.path) !== null));
      const usable = merged.artifacts;
      setArtifacts(usable);
      setReaders(merged.readers);
      setChosen(Object.fromEntries(usable.map((a) => [a.path, true])));
      setTexts(null);
      setResult(null);
    });

  // What each planned write would meet in the destination: files already there start unticked.
  const lookAtTargets = async (list: ArtifactContent[]) => {
    if (!src || !dst) return;
    const rels = list.map((a) => relativeTo(src.path, a.path)).filter((r): r is string => r !== null);
    const found = await cmd.planLiftTargets(rels, dst.path);
    setTargets(found);
    setTicks(initialTicks(planGroups(src.path, list, found)));
  };

  const typeBased = async (list: ArtifactContent[]) => {
    if (!src || !dst) return;
    const found = await cmd.scanArtifactReferences(list, src.name, src.path, dst.name, dst.path);
    setFindings(found);
    const next: Record<string, string> = {};
    for (const a of list) {
      const mine = found.filter((f) => f.artifact_path === a.path);
      next[a.path] = applyFindings(a.content, mine, { name: src.name, path: src.path }, { name: dst.name, path: dst.path });
    }
    await lookAtTargets(list);
    setTexts(next);
  };

  const plan = () =>
    run(async () => {
      if (!src || !dst) return;
      setNotice(null);
      setResult(null);
      if (mode === 'smart') {
        let p: Awaited<ReturnType<typeof cmd.llmPlanLift>> | null = null;
        try {
          p = await cmd.llmPlanLift(selected, src.name, src.path, dst.name, dst.path);
        } catch (e) {
          setMode('type');
          setNotice(`Smart lift failed: ${errorText(e)} Switched to type-based mode.`);
        }
        if (p) {
          const taken = takePlan(p, selected);
          setChosen(Object.fromEntries(selected.map((a) => [a.path, taken.selected.includes(a.path)])));
          const next: Record<string, string> = {};
          for (const a of selected) next[a.path] = taken.rewrites[a.path] ?? a.content;
          setFindings([]);
          await lookAtTargets(selected.filter((a) => taken.selected.includes(a.path)));
          setTexts(next);
          const notes: string[] = [];
          if (taken.leftOut.length > 0)
            notes.push(`Left out of the Smart request, too large to lift (over 16 MiB): ${taken.leftOut.map((p) => relativeTo(src.path, p) ?? p).join(', ')}.`);
          if (taken.ignored.length > 0)
            notes.push(`The plan named ${taken.ignored.length} path${taken.ignored.length === 1 ? '' : 's'} that were not sent; they were left out.`);
          if (notes.length > 0) setNotice(notes.join(' '));
          return;
        }
      }
      await typeBased(selected);
    });

  const apply = () =>
    run(async () => {
      if (!src || !dst || !texts) return;
      const ticked = planned.filter((a) => ticks[relativeTo(src.path, a.path) ?? '']);
      setResult(await cmd.applyLift(liftItems(src.path, ticked, texts), dst.path));
      // The marks now say what the destination holds after the writes.
      await lookAtTargets(planned);
    });

  const planned = texts ? selected.filter((a) => texts[a.path] !== undefined) : [];
  const groups = src ? planGroups(src.path, planned, targets) : [];
  const tickedCount = planned.filter((a) => ticks[relativeTo(src?.path ?? '', a.path) ?? '']).length;
  const existing = targets.filter((t) => t.exists).length;

  return (
    <ViewFrame info={viewInfo('lift')}>
      <div className="stack lift" data-testid="lift-view">
        <div className="row">
          <label>
            Source{' '}
            <select aria-label="Source project" value={source} onChange={(e) => { setSource(e.target.value); reset(); }}>
              <option value="">Choose…</option>
              {places.map((p) => <option key={p.path} value={p.path}>{p.name} — {p.path}</option>)}
            </select>
          </label>
          <label>
            Destination{' '}
            <select aria-label="Destination project" value={dest} onChange={(e) => { setDest(e.target.value); reset(); }}>
              <option value="">Choose…</option>
              {places.filter((p) => p.path !== source).map((p) => <option key={p.path} value={p.path}>{p.name} — {p.path}</option>)}
            </select>
          </label>
          <button onClick={() => void compare()} disabled={busy || !src || !dst}>Compare</button>
          <button className="primary" onClick={() => void loadArtifacts()} disabled={busy || !src || !dst}>Load artifacts</button>
        </div>
        {places.length < 2 && <p className="muted">Add at least two projects to lift artifacts between them.</p>}
        {comparison && <CompareSummary result={comparison} />}
        {artifacts.length > 0 && (
          <div className="card stack" data-testid="lift-artifacts">
            <p><strong>{selected.length}</strong> of {artifacts.length} artifacts chosen</p>
            <ul className="plain-list">
              {artifacts.map((a) => (
                <li key={a.path}>
                  <label className="row">
                    <input type="checkbox" aria-label={relativeTo(src?.path ?? '', a.path) ?? a.path} checked={!!chosen[a.path]}
                      onChange={(e) => { setChosen({ ...chosen, [a.path]: e.target.checked }); setTexts(null); }} />
                    <code>{relativeTo(src?.path ?? '', a.path)}</code>
                    <span className="muted small">{a.artifact_type} · {(readers[a.path] ?? [a.provider]).join(', ')}</span>
                  </label>
                </li>
              ))}
            </ul>
            <div className="row" role="radiogroup" aria-label="Lift mode">
              <label className="chip">
                <input type="radio" name="lift-mode" checked={mode === 'smart'} disabled={!keySet} onChange={() => setMode('smart')} />
                Smart
              </label>
              <label className="chip">
                <input type="radio" name="lift-mode" checked={mode === 'type'} onChange={() => setMode('type')} />
                Type-based
              </label>
              {!keySet && <span className="muted small">Smart mode needs an Anthropic API key in Settings.</span>}
              <button className="primary" onClick={() => void plan()} disabled={busy || selected.length === 0}>Plan</button>
            </div>
          </div>
        )}
        {notice && <p className="notice" role="status" data-testid="lift-notice">{notice}</p>}
        {texts && (
          <div className="card stack" data-testid="lift-plan">
            <h3>Planned writes into {dst?.name}</h3>
            {existing > 0 && (
              <p className="notice small" data-testid="lift-existing-note">
                {plural(existing, 'file')} already in {dst?.name}: writing would replace {existing === 1 ? 'it' : 'them'}, and
                no copy of the old text is kept. {existing === 1 ? 'It starts' : 'They start'} unticked; tick only what you mean to replace.
              </p>
            )}
            <ul className="plain-list">
              {groups.map((g) => (
                <PlanGroupView key={g.rows[0].rel} group={g} ticks={ticks} texts={texts} findings={findings} readers={readers} busy={busy}
                  onTick={(rel, on) => setTicks(setTick(groups, ticks, rel, on))} />
              ))}
            </ul>
            <div className="row">
              <button className="primary" onClick={() => void apply()} disabled={busy || tickedCount === 0}>
                Write {tickedCount} ticked file{tickedCount === 1 ? '' : 's'}
              </button>
            </div>
          </div>
        )}
        {result && (
          <div className="card" data-testid="lift-result">
            <p>{result.copied.length} written, {result.failed.length} failed.</p>
            {result.failed.length > 0 && (
              <ul className="error-box">{result.failed.map((f) => <li key={f.rel_path}>{f.rel_path}: {f.error}</li>)}</ul>
            )}
          </div>
        )}
        {error && <p className="error-text" role="alert">{error}</p>}
      </div>
    </ViewFrame>
  );
}
