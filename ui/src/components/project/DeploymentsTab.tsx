// The deployments tab of the project detail page: what was deployed into this folder, newest
// first, and the context files that changed since their last deployment or were never deployed.
import { useEffect, useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { DeployDriftItem, DeploymentRecord } from '../../ipc/deployTypes';
import { relativeTime } from '../../lib/time';
import { useSkills } from '../../stores/skills';
import { errorMessage } from '../deploy/useDeployTools';
import { CoreError } from '../CoreError';

const STATUS_TEXT: Record<DeployDriftItem['status'], string> = {
  never_deployed: 'never deployed',
  changed_since_deploy: 'changed since deploy',
};

export function DeploymentsTab({ projectPath }: { projectPath: string }) {
  const skills = useSkills((s) => s.skills);
  const [history, setHistory] = useState<DeploymentRecord[] | null>(null);
  const [drift, setDrift] = useState<DeployDriftItem[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setError(null);
    Promise.all([cmd.getProjectDeploymentHistory(projectPath), cmd.getDeployDrift(projectPath)])
      .then(([h, d]) => {
        if (!live) return;
        setHistory(h);
        setDrift(d);
      })
      .catch((e) => live && setError(errorMessage(e)));
    return () => {
      live = false;
    };
  }, [projectPath]);

  const nameOf = (id: string) => skills.find((s) => s.id === id)?.name ?? id;
  if (error) return <CoreError text={error} place="registered-project" />;
  return (
    <div className="stack" data-testid="deployments-tab">
      <section className="card" aria-label="Deployment history">
        <h3>History</h3>
        <ul className="plain-list small" data-testid="deployment-history">
          {(history ?? []).map((r, i) => (
            <li key={`${r.id}-${r.created_at}-${i}`} className="row">
              <span className="grow">{nameOf(r.id)}</span>
              <span className="pill">{r.platform}</span>
              <span className="muted">{r.action} v{r.version} · {relativeTime(r.created_at)}</span>
            </li>
          ))}
          {history !== null && history.length === 0 && <li className="muted">Nothing was deployed into this folder.</li>}
        </ul>
      </section>
      <section className="card" aria-label="Deploy drift">
        <h3>Deploy drift</h3>
        <ul className="plain-list small" data-testid="deploy-drift">
          {(drift ?? []).map((d) => (
            <li key={`${d.provider}-${d.path}`} className="row">
              <code className="grow">{d.path}</code>
              <span className="pill">{d.provider}</span>
              <span className={d.status === 'never_deployed' ? 'tag aging' : 'tag stale'}>{STATUS_TEXT[d.status] ?? d.status}</span>
              <span className="muted">
                edited {relativeTime(d.modified_at)}
                {d.last_deployed_at ? ` · deployed ${relativeTime(d.last_deployed_at)}` : ''}
              </span>
            </li>
          ))}
          {drift !== null && drift.length === 0 && <li className="muted">Every context file matches its last deployment.</li>}
        </ul>
      </section>
    </div>
  );
}
