// Lift and shift: pick a source and a destination project, compare them, choose the source's
// artifacts, plan the move (Smart with an Anthropic key, else type-based), look at the planned
// rewrites, then write them into the destination.
import { useEffect, useMemo, useState } from 'react';
import * as cmd from '../ipc/commands';
import type { ArtifactContent } from '../ipc/deployTypes';
import type { DriftComparison, LiftResult, ReferenceFinding } from '../ipc/liftTypes';
import { applyFindings, liftItems, relativeTo, takePlan } from '../lib/lift';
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

export function LiftView() {
  const keySet = useProviders((s) => s.config?.anthropic_key_set ?? false);
  const [places, setPlaces] = useState<Place[]>([]);
  const [source, setSource] = useState('');
  const [dest, setDest] = useState('');
  const [comparison, setComparison] = useState<DriftComparison | null>(null);
  const [artifacts, setArtifacts] = useState<ArtifactContent[]>([]);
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
      const usable = list.filter((a) => relativeTo(src.path, a.path) !== null);
      setArtifacts(usable);
      setChosen(Object.fromEntries(usable.map((a) => [a.path, true])));
      setTexts(null);
      setResult(null);
    });

  const typeBased = async (list: ArtifactContent[]) => {
    if (!src || !dst) return;
    const found = await cmd.scanArtifactReferences(list, src.name, src.path, dst.name, dst.path);
    setFindings(found);
    const next: Record<string, string> = {};
    for (const a of list) {
      const mine = found.filter((f) => f.artifact_path === a.path);
      next[a.path] = applyFindings(a.content, mine, { name: src.name, path: src.path }, { name: dst.name, path: dst.path });
    }
    setTexts(next);
  };

  const plan = () =>
    run(async () => {
      if (!src || !dst) return;
      setNotice(null);
      setResult(null);
      if (mode === 'smart') {
        try {
          const p = await cmd.llmPlanLift(selected, src.name, src.path, dst.name, dst.path);
          const taken = takePlan(p, selected);
          setChosen(Object.fromEntries(selected.map((a) => [a.path, taken.selected.includes(a.path)])));
          const next: Record<string, string> = {};
          for (const a of selected) next[a.path] = taken.rewrites[a.path] ?? a.content;
          setFindings([]);
          setTexts(next);
          const notes: string[] = [];
          if (taken.leftOut.length > 0)
            notes.push(`Left out of the Smart request, too large to lift (over 16 MiB): ${taken.leftOut.map((p) => relativeTo(src.path, p) ?? p).join(', ')}.`);
          if (taken.ignored.length > 0)
            notes.push(`The plan named ${taken.ignored.length} path${taken.ignored.length === 1 ? '' : 's'} that were not sent; they were left out.`);
          if (notes.length > 0) setNotice(notes.join(' '));
          return;
        } catch (e) {
          setMode('type');
          setNotice(`Smart lift failed: ${errorText(e)} Switched to type-based mode.`);
        }
      }
      await typeBased(selected);
    });

  const apply = () =>
    run(async () => {
      if (!src || !dst || !texts) return;
      setResult(await cmd.applyLift(liftItems(src.path, selected, texts), dst.path));
    });

  const planned = texts ? selected.filter((a) => texts[a.path] !== undefined) : [];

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
                    <span className="muted small">{a.artifact_type} · {a.provider}</span>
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
            <ul className="plain-list">
              {planned.map((a) => {
                const rel = relativeTo(src?.path ?? '', a.path);
                const changed = texts[a.path] !== a.content;
                const mine = findings.filter((f) => f.artifact_path === a.path);
                return (
                  <li key={a.path} data-rel={rel}>
                    <details>
                      <summary>
                        <code>{rel}</code> <span className="muted small">{changed ? 'rewritten' : 'copied verbatim'}</span>
                      </summary>
                      {mine.length > 0 && (
                        <ul className="small">
                          {mine.map((f, i) => <li key={i}>line {f.line}: {f.matched} → {f.suggested_replacement}</li>)}
                        </ul>
                      )}
                      {a.content_too_large ? (
                        <p className="muted small">Larger than 16 MiB ({a.size_bytes} bytes): too large to lift; it will not be written.</p>
                      ) : (
                        <pre className="small">{preview(texts[a.path])}</pre>
                      )}
                    </details>
                  </li>
                );
              })}
            </ul>
            <div className="row">
              <button className="primary" onClick={() => void apply()} disabled={busy || planned.length === 0}>
                Write {planned.length} file{planned.length === 1 ? '' : 's'}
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
