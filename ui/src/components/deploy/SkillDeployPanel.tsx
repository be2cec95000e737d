// The deployment side of one library record: what it compiles to for each assistant, deploying it
// into any allowed folder, and where it is deployed.
import { useCallback, useEffect, useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { CompilePreview, DeploymentSummary, SkillDeploymentMap } from '../../ipc/deployTypes';
import { pickFolder } from '../FolderPrompt';
import { deploymentRows } from '../../lib/deploymentRows';
import { relativeTime } from '../../lib/time';
import { folderName } from '../../lib/portfolio';
import { useProjects } from '../../stores/projects';
import { useUi } from '../../stores/ui';

const OUTSIDE_TEXT = 'Refused to access a path outside any registered project';
import { errorMessage, useDeployTools } from './useDeployTools';
import { useCommand } from '../../lib/useCommand';
import './deploy.css';
import { CoreError } from '../CoreError';

function CompilePreviewPane({ skillId, tools, revision }: { skillId: string; tools: string[]; revision: number }) {
  const [platform, setPlatform] = useState(tools[0] ?? '');
  const [preview, setPreview] = useState<CompilePreview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const chosen = tools.includes(platform) ? platform : tools[0] ?? '';

  useEffect(() => {
    if (!chosen) return;
    let live = true;
    setError(null);
    cmd
      .compileSkillPreview(skillId, chosen)
      .then((p) => live && setPreview(p))
      .catch((e) => {
        if (!live) return;
        setPreview(null);
        setError(errorMessage(e));
      });
    return () => {
      live = false;
    };
  }, [skillId, chosen, revision]);

  return (
    <section className="stack" aria-label="Compile preview">
      <div className="row wrap" role="tablist" aria-label="Preview target">
        {tools.map((t) => (
          <button key={t} role="tab" aria-selected={t === chosen} className={t === chosen ? 'chip active' : 'chip'}
            onClick={() => setPlatform(t)}>{t}</button>
        ))}
      </div>
      {error && <CoreError text={error} />}
      {preview && !error && (
        <div className="stack">
          <span className="muted small" data-testid="preview-file-name">{preview.file_name}</span>
          <pre className="mono small preview" data-testid="compile-preview">{preview.content}</pre>
        </div>
      )}
    </section>
  );
}

function DeployToPathForm({ skillId, tools, onDeployed }: { skillId: string; tools: string[]; onDeployed(): void }) {
  const toast = useUi((s) => s.toast);
  const [path, setPath] = useState('');
  const [platform, setPlatform] = useState('');
  const { busy, run } = useCommand();
  const [outcome, setOutcome] = useState<{ ok: boolean; text: string } | null>(null);
  const chosen = tools.includes(platform) ? platform : tools[0] ?? '';

  const browse = async () => {
    try {
      const picked = await pickFolder('Select Project Folder');
      if (picked) setPath(picked);
    } catch (e) {
      toast(errorMessage(e), 'error');
    }
  };

  const failed = (e: unknown) => setOutcome({ ok: false, text: errorMessage(e) });

  const deploy = async () => {
    if (!path.trim() || !chosen) return;
    await run(async () => {
      const result = await cmd.deploySkillToPath(skillId, path.trim(), chosen);
      setOutcome({ ok: true, text: result.message });
      onDeployed();
    }, { onError: failed });
  };

  // A folder outside every registered project is refused by the path guard; registering it is
  // the way forward, and the deploy then runs again.
  const unregistered = outcome !== null && !outcome.ok && outcome.text.startsWith(OUTSIDE_TEXT);
  const registerAndDeploy = async () => {
    const folder = path.trim();
    const registered = await run(async () => {
      await useProjects.getState().add(folderName(folder), folder, chosen);
      toast(`Registered ${folderName(folder)} for ${chosen}`);
      return true;
    }, { onError: failed });
    if (registered) await deploy();
  };

  return (
    <form className="stack" aria-label="Deploy to a folder" onSubmit={(e) => { e.preventDefault(); void deploy(); }}>
      <div className="row wrap">
        <label className="field grow"><span>Folder</span>
          <input value={path} onChange={(e) => setPath(e.target.value)} placeholder="/home/you/code/project" /></label>
        <button type="button" onClick={() => void browse()}>Browse…</button>
        <label className="field"><span>Assistant</span>
          <select value={chosen} onChange={(e) => setPlatform(e.target.value)}>
            {tools.map((t) => <option key={t} value={t}>{t}</option>)}
          </select></label>
        <button type="submit" className="primary" disabled={busy || !path.trim() || !chosen}>Deploy here</button>
      </div>
      {outcome && <span role="status" className={outcome.ok ? 'ok-text' : 'error-text'} data-testid="deploy-to-path-outcome">{outcome.text}</span>}
      {unregistered && (
        <div className="row" data-testid="register-offer">
          <span className="muted small grow">This folder is not a registered project yet.</span>
          <button type="button" onClick={() => void registerAndDeploy()} disabled={busy}>Register it and deploy</button>
        </div>
      )}
    </form>
  );
}

function DeploymentMapPane({ skillId, revision }: { skillId: string; revision: number }) {
  const [map, setMap] = useState<SkillDeploymentMap | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    cmd
      .getSkillDeploymentMap(skillId)
      .then((m) => {
        if (!live) return;
        setMap(m);
        setError(null);
      })
      .catch((e) => live && setError(errorMessage(e)));
    return () => {
      live = false;
    };
  }, [skillId, revision]);
  if (error) return <CoreError text={error} />;
  if (!map) return null;
  const active = new Set(map.active_projects);
  return (
    <section className="stack" aria-label="Deployment map">
      <p className="small" data-testid="active-projects">
        Deployed in {map.active_projects.length} {map.active_projects.length === 1 ? 'project' : 'projects'}
      </p>
      <ul className="plain-list small" data-testid="deployment-map">
        {deploymentRows(map).map((d) => (
          <li key={d.projectPath} className="row">
            <code className="grow">{d.projectPath}</code>
            {d.platforms.map((p) => <span key={p} className="pill">{p}</span>)}
            <span className="muted">
              {d.action} v{d.version} · {relativeTime(d.createdAt)}
              {d.entries > 1 ? ` · ${d.entries} deploys` : ''}
            </span>
            {active.has(d.projectPath) && <span className="tag fresh">active</span>}
          </li>
        ))}
        {map.deployments.length === 0 && <li className="muted">Never deployed.</li>}
      </ul>
    </section>
  );
}

/** Mounted under the editor of a saved record. `revision` changes when the record is saved. */
export function SkillDeployPanel({ skillId, revision = 0 }: { skillId: string; revision?: number }) {
  const tools = useDeployTools();
  const [deployed, setDeployed] = useState(0);
  const bump = useCallback(() => setDeployed((n) => n + 1), []);
  return (
    <div className="card stack" data-testid="skill-deploy-panel">
      <h3>Compile preview</h3>
      {tools.length === 0 ? (
        <p className="muted">Every deployment target is switched off in Settings.</p>
      ) : (
        <>
          <CompilePreviewPane skillId={skillId} tools={tools} revision={revision} />
          <h3>Deploy to a folder</h3>
          <DeployToPathForm skillId={skillId} tools={tools} onDeployed={bump} />
        </>
      )}
      <h3>Where it is deployed</h3>
      <DeploymentMapPane skillId={skillId} revision={revision + deployed} />
    </div>
  );
}

/** Per-skill deployment counts for the library list: skill id to its summary. */
export function useDeploymentSummaries(revision = 0): Map<string, DeploymentSummary> {
  const [rows, setRows] = useState<Map<string, DeploymentSummary>>(new Map());
  useEffect(() => {
    let live = true;
    cmd
      .listDeploymentSummaries()
      .then((list) => live && setRows(new Map((Array.isArray(list) ? list : []).map((s) => [s.skill_id, s]))))
      .catch(() => {
        /* recorded in diagnostics; the list shows no counts */
      });
    return () => {
      live = false;
    };
  }, [revision]);
  return rows;
}
