// The audit's system scope: the user's global assistant set-up scored out of 100, its six
// dimensions, the totals, and one row per assistant with its readiness and what it misses.
import { useCallback, useEffect, useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { SystemAudit, SystemAuditDimension, SystemAuditProvider } from '../../ipc/auditTypes';
import { providerGaps, scoreTone } from '../../lib/systemAudit';
import { relativeTime } from '../../lib/time';
import { useCommand } from '../../lib/useCommand';
import { useProviders } from '../../stores/providers';
import './audit.css';
import { plural } from '../../lib/plural';

function Meter({ value, max, label }: { value: number; max: number; label: string }) {
  const pct = max > 0 ? Math.round((value / max) * 100) : 0;
  return (
    <div className={`meter ${scoreTone(pct)}`} role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={max}
      aria-valuenow={value}>
      <span style={{ width: `${pct}%` }} />
    </div>
  );
}

function Dimension({ d }: { d: SystemAuditDimension }) {
  return (
    <li className="audit-dimension" data-dimension={d.id}>
      <div className="row">
        <strong className="grow">{d.label}</strong>
        <span className="mono small">{d.score}/{d.weight}</span>
      </div>
      <Meter value={d.score} max={d.weight} label={d.label} />
      <span className="muted small">{d.detail}</span>
    </li>
  );
}

function ProviderRow({ p, audit, rootPath }: { p: SystemAuditProvider; audit: SystemAudit; rootPath?: string }) {
  const gaps = providerGaps(p, audit, rootPath);
  return (
    <li className="audit-provider card" data-testid="audit-provider" data-provider={p.provider_id}>
      <div className="row">
        <strong className="grow">{p.provider_name}</strong>
        <span className={`tag ${p.configured ? 'fresh' : 'warn'}`}>{p.configured ? 'configured' : 'empty'}</span>
        <span className="mono" data-testid="provider-score">{p.score}%</span>
      </div>
      <Meter value={p.score} max={100} label={`${p.provider_name} readiness`} />
      <span className="muted small">
        {p.artifact_count} artifact{p.artifact_count === 1 ? '' : 's'} · {p.skill_count} skill
        {p.skill_count === 1 ? '' : 's'} · {p.agent_count} agent{p.agent_count === 1 ? '' : 's'} · {p.rule_count} rule
        {p.rule_count === 1 ? '' : 's'}
      </span>
      {gaps.length > 0 && (
        <ul className="audit-gaps">
          {gaps.map((g) => (
            <li key={g.missing}>
              <span className="audit-missing">{g.missing}</span> <span className="muted">— {g.fix}</span>
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

export default function SystemAuditPanel() {
  const [audit, setAudit] = useState<SystemAudit | null>(null);
  const { busy, error, run: runCommand } = useCommand('inline');
  const providers = useProviders((s) => s.providers);
  const loadProviders = useProviders((s) => s.loadProviders);

  const run = useCallback(
    () => runCommand(async () => setAudit((await cmd.auditSystemSetup()) as SystemAudit)),
    [runCommand],
  );

  useEffect(() => {
    void run();
    void loadProviders();
  }, [run, loadProviders]);

  const rootOf = (id: string) => providers?.find((p) => p.id === id)?.user_root_paths[0];

  return (
    <div className="system-audit stack" data-testid="system-audit">
      <div className="row">
        <span className="muted grow small">
          {audit ? <>Scored <time dateTime={audit.generated_at}>{relativeTime(audit.generated_at)}</time> from the
            assistants' folders in your home folder</> : busy ? 'Reading your set-up…' : ''}
        </span>
        <button onClick={() => void run()} disabled={busy}>{busy ? 'Auditing…' : 'Audit again'}</button>
      </div>
      {error && <p className="error-text" role="alert">{error}</p>}
      {audit && (
        <>
          <section className="card audit-summary" aria-label="System score">
            <div className={`audit-score ${scoreTone(audit.score)}`}>
              <span className="audit-score-value" data-testid="system-score">{audit.score}</span>
              <span className="muted small">/ 100</span>
            </div>
            <div className="stack grow">
              <div className="row wrap">
                <strong>{audit.user_label}</strong>
                <span className={`pill audit-grade ${scoreTone(audit.score)}`} data-testid="system-grade">{audit.grade}</span>
              </div>
              <span className="small">
                {audit.top_strength && <>Strongest: <strong>{audit.top_strength}</strong></>}
                {audit.top_gap && <> · Weakest: <strong data-testid="top-gap">{audit.top_gap}</strong></>}
              </span>
              <div className="row wrap small">
                <span className="chip">{plural(audit.aggregate.skills, 'skill')}</span>
                <span className="chip">{audit.aggregate.agents} agents</span>
                <span className="chip">{audit.aggregate.hooks} hooks</span>
                <span className="chip">{audit.aggregate.mcp_servers} MCP servers</span>
                <span className="chip">
                  {audit.aggregate.providers_configured} of {audit.aggregate.providers_total} assistants configured
                </span>
              </div>
            </div>
          </section>
          <ul className="audit-dimensions" aria-label="Dimensions">
            {audit.dimensions.map((d) => <Dimension key={d.id} d={d} />)}
          </ul>
          <h3>Assistants</h3>
          {audit.providers.length === 0 && (
            <p className="muted">No assistant keeps a folder in your home folder yet.</p>
          )}
          <ul className="audit-providers">
            {audit.providers.map((p) => (
              <ProviderRow key={p.provider_id} p={p} audit={audit} rootPath={rootOf(p.provider_id)} />
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
