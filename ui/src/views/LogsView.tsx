import { useEffect, useMemo, useState } from 'react';
import * as cmd from '../ipc/commands';
import type { DeploymentSummary } from '../ipc/deployTypes';
import type { DriftEvent } from '../ipc/types';
import { relativeTime } from '../lib/time';
import { viewInfo } from '../lib/views';
import { driftCalls } from '../stores/drift';
import { usePortfolio } from '../stores/portfolio';
import { useSkills } from '../stores/skills';
import { ViewFrame } from './ViewFrame';

const RECENT_SKILLS = 20;
const RECENT_DRIFT = 50;

const newestFirst = (a: string | null | undefined, b: string | null | undefined) => (b ?? '').localeCompare(a ?? '');

/** Recent activity: library records by their last change, deployments per skill, drift events. */
export function LogsView() {
  const skills = useSkills((s) => s.skills);
  const loadSkills = useSkills((s) => s.load);
  const [summaries, setSummaries] = useState<DeploymentSummary[] | null>(null);
  const [summaryError, setSummaryError] = useState<string | null>(null);
  const [drift, setDrift] = useState<DriftEvent[] | null>(null);
  const [driftError, setDriftError] = useState<string | null>(null);
  const portfolio = usePortfolio((s) => s.projects);
  const portfolioLoaded = usePortfolio((s) => s.loaded);
  useEffect(() => {
    if (!portfolioLoaded) void usePortfolio.getState().load();
  }, [portfolioLoaded]);
  const projectName = useMemo(() => new Map(portfolio.map((p) => [p.project.id, p.project.name])), [portfolio]);

  useEffect(() => {
    void loadSkills();
    cmd
      .listDeploymentSummaries()
      .then((rows) => setSummaries(Array.isArray(rows) ? rows : []))
      .catch((e) => {
        setSummaries([]);
        setSummaryError(e instanceof Error ? e.message : String(e));
      });
    // Recent drift, open or resolved; the core lists the newest first.
    driftCalls.getDriftEvents(null, false).then(
      (events) => setDrift(events.slice(0, RECENT_DRIFT)),
      (e) => setDriftError(`Reading the drift events failed: ${e instanceof Error ? e.message : String(e)}`),
    );
  }, [loadSkills]);

  const recent = useMemo(
    () => [...skills].sort((a, b) => newestFirst(a.updated_at, b.updated_at)).slice(0, RECENT_SKILLS),
    [skills],
  );
  const deployments = useMemo(
    () => [...(summaries ?? [])].sort((a, b) => newestFirst(a.latest_deployed_at, b.latest_deployed_at)),
    [summaries],
  );
  const nameOf = (id: string) => skills.find((s) => s.id === id)?.name ?? id;

  return (
    <ViewFrame info={viewInfo('logs')}>
      <div className="grid wide">
        <section className="card" aria-label="Recent skills">
          <h3>Recent skills</h3>
          <ul className="plain-list" data-testid="log-skills">
            {recent.map((s) => (
              <li key={s.id} className="row">
                <span className="grow">{s.name}</span>
                <span className="muted small">{s.artifact_type || 'skill'} · v{s.version} · {relativeTime(s.updated_at)}</span>
              </li>
            ))}
            {recent.length === 0 && <li className="muted">No library record yet.</li>}
          </ul>
        </section>
        <section className="card" aria-label="Deployments">
          <h3>Deployments</h3>
          {summaryError && <div className="error-box" role="alert">{summaryError}</div>}
          <ul className="plain-list" data-testid="log-deployments">
            {deployments.map((d) => (
              <li key={d.skill_id} className="row" data-skill-id={d.skill_id}>
                <span className="grow">{nameOf(d.skill_id)}</span>
                <span className="muted small">
                  {d.project_count} {d.project_count === 1 ? 'project' : 'projects'}
                  {d.latest_version ? ` · v${d.latest_version}` : ''}
                  {d.latest_deployed_at ? ` · ${relativeTime(d.latest_deployed_at)}` : ''}
                </span>
              </li>
            ))}
            {summaries !== null && deployments.length === 0 && <li className="muted">Nothing deployed yet.</li>}
          </ul>
        </section>
        <section className="card" aria-label="Drift events">
          <h3>Drift events</h3>
          {driftError && <div className="error-box" role="alert">{driftError}</div>}
          <ul className="plain-list" data-testid="log-drift">
            {(drift ?? []).map((e) => (
              <li key={e.id} data-event-id={e.id}>
                <strong className="small" data-testid="drift-project">{projectName.get(e.project_id) ?? 'removed project'}</strong>{' '}
                <code className="small">{e.rel_path}</code>
                <div className="muted small">
                  {e.kind} · {relativeTime(e.detected_at)} · {e.resolved_at ? (e.resolution ?? 'resolved') : 'open'}
                </div>
              </li>
            ))}
            {drift !== null && drift.length === 0 && <li className="muted">No drift recorded.</li>}
          </ul>
        </section>
      </div>
    </ViewFrame>
  );
}
