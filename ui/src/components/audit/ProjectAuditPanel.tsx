// The Audit view's project scope: the context audit of the active project (readiness, assistants,
// context files with their risk flags, issues and recommendations).
import { useEffect, useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { AiContextAudit } from '../../ipc/healthTypes';
import { usePortfolio } from '../../stores/portfolio';
import { useUi } from '../../stores/ui';
import { CapabilityBars } from '../health/CapabilityBars';
import { OpportunityList } from '../health/OpportunityList';
import { ScoreGauge } from '../health/ScoreGauge';
import { SeverityTag } from '../health/SeverityTag';
import '../health/health.css';
import { plural } from '../../lib/plural';

function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

function ProjectPicker() {
  const { projects, loaded, load } = usePortfolio();
  const setActive = useUi((s) => s.setActiveProject);
  const active = useUi((s) => s.activeProjectPath);
  useEffect(() => {
    if (!loaded) void load();
  }, [loaded, load]);
  return (
    <label className="row">
      <span className="muted">Project</span>
      <select
        aria-label="Project to audit"
        value={active ?? ''}
        onChange={(e) => setActive(e.target.value || null, useUi.getState().projectTab)}
      >
        <option value="">Choose a project…</option>
        {projects.map((p) => (
          <option key={p.project.id} value={p.project.path}>
            {p.project.name}
          </option>
        ))}
      </select>
    </label>
  );
}

export function ProjectAuditPanel() {
  const path = useUi((s) => s.activeProjectPath);
  const [audit, setAudit] = useState<AiContextAudit | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setAudit(null);
    setError(null);
    if (!path) return;
    cmd.auditProjectContext(path).then(
      (a) => live && setAudit(a),
      (e: Error) => live && setError(e.message),
    );
    return () => {
      live = false;
    };
  }, [path]);

  return (
    <div className="stack" data-testid="audit-project">
      <ProjectPicker />
      {!path && <p className="muted">Open a project, or choose one above, to audit its AI context.</p>}
      {error && <p className="error-text">{error}</p>}
      {path && !audit && !error && <p className="muted">Auditing…</p>}
      {audit && (
        <>
          <section className="card audit-head">
            <ScoreGauge score={audit.score} caption={audit.grade} testId="audit-project-score" />
            <div className="stack grow">
              <h3>{audit.project_name}</h3>
              <p data-testid="audit-headline">{audit.headline}</p>
              <p className="muted small">
                {audit.points_to_next_tier > 0 ? `${audit.points_to_next_tier} points to the next tier` : 'Top tier'} ·{' '}
                {audit.summary.ready_provider_count} of {audit.summary.provider_count} assistants ready ·{' '}
                {audit.summary.artifact_count} context files · {audit.summary.issue_count} issues
              </p>
              <CapabilityBars capabilities={audit.capabilities} />
            </div>
          </section>
          <section>
            <h3>Assistants</h3>
            <div className="compat-grid">
              {audit.providers.map((p) => (
                <article key={p.provider} className="card compat" data-provider={p.provider} data-status={p.status}>
                  <header className="row">
                    <strong className="grow">{p.display_name}</strong>
                    <span className={`tag status ${p.status}`}>{p.status}</span>
                  </header>
                  <span className="cap-track" aria-hidden="true">
                    <span className={`cap-fill ${p.status === 'ready' ? 'good' : p.status === 'partial' ? 'fair' : 'poor'}`} style={{ width: `${p.score}%` }} />
                  </span>
                  <p className="small muted">
                    {plural(p.artifact_count, 'file')} · {plural(p.activation_count, 'activation')}
                    {p.missing_checks.length > 0 && <> · missing {p.missing_checks.join(', ')}</>}
                  </p>
                </article>
              ))}
            </div>
          </section>
          <section>
            <h3>Opportunities</h3>
            <OpportunityList opportunities={audit.opportunities} />
          </section>
          <section>
            <h3>Issues</h3>
            {audit.issues.length === 0 && <p className="muted">No issues.</p>}
            <ul className="plain-list" data-testid="audit-issues">
              {audit.issues.map((i) => (
                <li key={i.id} className={`finding ${i.severity}`} data-issue={i.id}>
                  <div className="row">
                    <SeverityTag severity={i.severity} />
                    <strong className="grow">{i.title}</strong>
                    {i.path && <code className="small muted">{i.path}</code>}
                  </div>
                  <p className="small">{i.detail}</p>
                </li>
              ))}
            </ul>
          </section>
          {audit.recommendations.length > 0 && (
            <section>
              <h3>Recommendations</h3>
              <ul className="plain-list">
                {audit.recommendations.map((r) => (
                  <li key={r.title + r.related_paths.join()} className="card">
                    <strong>{r.title}</strong>
                    <p className="small">{r.detail}</p>
                    {r.related_paths.length > 0 && <p className="small muted">{r.related_paths.join(', ')}</p>}
                    <span className="tag">{r.action_label}</span>
                  </li>
                ))}
              </ul>
            </section>
          )}
          <section>
            <h3>Context files</h3>
            <table className="data-table" data-testid="audit-artifacts">
              <thead>
                <tr>
                  <th>Path</th>
                  <th>Assistant</th>
                  <th>Kind</th>
                  <th>Size</th>
                  <th>Loads by</th>
                  <th>Risks</th>
                </tr>
              </thead>
              <tbody>
                {audit.artifacts.map((a, n) => (
                  <tr key={`${a.provider}:${a.path}:${n}`}>
                    <td>
                      <code className="small">{a.path}</code>
                    </td>
                    <td>{a.provider}</td>
                    <td>{a.artifact_type}</td>
                    <td className="mono small">{formatBytes(a.size_bytes)}</td>
                    <td className="small">{a.load_mode}</td>
                    <td>
                      {a.risk_flags.map((f) => (
                        <span key={f} className="tag warn">
                          {f}
                        </span>
                      ))}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
        </>
      )}
    </div>
  );
}
