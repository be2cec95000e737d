// The Audit view's portfolio scope: every portfolio project's readiness, the mean and median, the
// spread over tiers and the weakest capability; a project opens to its own opportunities.
import { useEffect, useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { AiContextAudit, PortfolioAudit, PortfolioProjectScore } from '../../ipc/healthTypes';
import { OpportunityList } from '../health/OpportunityList';
import { ScoreGauge, scoreBand } from '../health/ScoreGauge';
import '../health/health.css';

const TIER_ORDER = ['elite', 'advanced', 'practitioner', 'apprentice', 'getting_started'];

function TierDistribution({ audit }: { audit: PortfolioAudit }) {
  const total = audit.tier_distribution.reduce((n, t) => n + t.count, 0) || 1;
  const tiers = [...audit.tier_distribution].sort((a, b) => TIER_ORDER.indexOf(a.tier_id) - TIER_ORDER.indexOf(b.tier_id));
  return (
    <div className="tier-distribution" data-testid="tier-distribution">
      <div className="tier-bar" aria-hidden="true">
        {tiers.map((t) => (
          <span key={t.tier_id} className={`tier-seg ${t.tier_id}`} style={{ width: `${(t.count / total) * 100}%` }} />
        ))}
      </div>
      <ul className="row wrap plain-inline">
        {tiers.map((t) => (
          <li key={t.tier_id} data-tier={t.tier_id}>
            <span className={`tier-dot ${t.tier_id}`} /> {t.tier} · {t.count}
          </li>
        ))}
      </ul>
    </div>
  );
}

function ProjectRow({ p }: { p: PortfolioProjectScore }) {
  const [open, setOpen] = useState(false);
  const [detail, setDetail] = useState<AiContextAudit | null>(null);
  const [error, setError] = useState<string | null>(null);
  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (next && !detail) cmd.auditProjectContext(p.path).then(setDetail, (e: Error) => setError(e.message));
  };
  return (
    <li className="portfolio-row" data-testid="portfolio-audit-project" data-path={p.path} data-score={p.score}>
      <button className="row portfolio-row-head" onClick={toggle} aria-expanded={open}>
        <strong className="project-name">{p.name}</strong>
        <span className="cap-track grow" aria-hidden="true">
          <span className={`cap-fill ${scoreBand(p.score)}`} style={{ width: `${p.score}%` }} />
        </span>
        <span className="mono">{p.score}</span>
        <span className="tag">{p.tier}</span>
        <span className="muted small">{p.primary_tool ?? '—'}</span>
      </button>
      {open && (
        <div className="portfolio-row-body">
          {error && <p className="error-text">{error}</p>}
          {!detail && !error && <p className="muted">Loading…</p>}
          {detail && (
            <>
              <p className="small">{detail.headline}</p>
              <OpportunityList opportunities={detail.opportunities} />
            </>
          )}
        </div>
      )}
    </li>
  );
}

export function PortfolioAuditPanel() {
  const [audit, setAudit] = useState<PortfolioAudit | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    cmd.auditPortfolio().then(
      (a) => live && setAudit(a),
      (e: Error) => live && setError(e.message),
    );
    return () => {
      live = false;
    };
  }, []);
  if (error) return <p className="error-text">{error}</p>;
  if (!audit) return <p className="muted">Scoring every project…</p>;
  return (
    <div className="stack" data-testid="audit-portfolio">
      <section className="card audit-head">
        <ScoreGauge score={audit.score} caption={audit.tier} testId="portfolio-score" />
        <dl className="facts grow">
          <dt>Median</dt>
          <dd data-testid="portfolio-median">{audit.median}</dd>
          <dt>Projects</dt>
          <dd>
            {audit.audited_count} scored of {audit.project_count}
          </dd>
          <dt>Best</dt>
          <dd>{audit.best ? `${audit.best.name} (${audit.best.score})` : '—'}</dd>
          <dt>Weakest capability</dt>
          <dd data-testid="portfolio-weakest">{audit.weakest_capability ?? '—'}</dd>
        </dl>
      </section>
      {audit.tier_distribution.length > 0 && <TierDistribution audit={audit} />}
      {audit.projects.length === 0 && <p className="muted">No portfolio project folder could be scored.</p>}
      <ul className="plain-list portfolio-audit-list">
        {audit.projects.map((p) => (
          <ProjectRow key={p.path} p={p} />
        ))}
      </ul>
      {audit.not_audited.length > 0 && (
        <section className="card" data-testid="portfolio-not-audited">
          <h3>Not audited</h3>
          <ul className="plain-list">
            {audit.not_audited.map((p) => (
              <li key={p.path} data-path={p.path}>
                <strong className="project-name">{p.name}</strong> <span className="muted small">{p.reason}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
