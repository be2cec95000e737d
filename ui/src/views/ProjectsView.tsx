import { useEffect, useMemo, useRef, useState } from 'react';
import type { DeployResult, Project } from '../ipc/deployTypes';
import { pickFolder } from '../components/FolderPrompt';
import { CoreError } from '../components/CoreError';
import { useDeployTools } from '../components/deploy/useDeployTools';
import { byName, filterByName } from '../lib/pickList';
import { relativeTime } from '../lib/time';
import { errorText, useCommand } from '../lib/useCommand';
import { viewInfo } from '../lib/views';
import { useProjects } from '../stores/projects';
import { useSkills } from '../stores/skills';
import { useUi } from '../stores/ui';
import { ViewFrame } from './ViewFrame';

function lastComponent(path: string): string {
  const parts = path.split('/').filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

function RegisterForm() {
  const tools = useDeployTools();
  const add = useProjects((s) => s.add);
  const toast = useUi((s) => s.toast);
  const [name, setName] = useState('');
  const [path, setPath] = useState('');
  const [platform, setPlatform] = useState('');
  const { busy, error, setError, run } = useCommand('inline');
  const chosen = tools.includes(platform) ? platform : tools[0] ?? '';

  const browse = async () => {
    try {
      const picked = await pickFolder('Select Project Folder');
      if (picked) {
        setPath(picked);
        if (!name.trim()) setName(lastComponent(picked));
      }
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };

  const submit = async () => {
    const folder = path.trim();
    if (!folder) {
      setError('Choose the project folder.');
      return;
    }
    if (!chosen) {
      setError('No assistant is switched on for deployment.');
      return;
    }
    await run(async () => {
      const project = await add(name.trim() || lastComponent(folder), folder, chosen);
      toast(`Registered ${project.name} for ${project.platform}`);
      setName('');
      setPath('');
    });
  };

  return (
    <form className="card stack" aria-label="Register a project" onSubmit={(e) => { e.preventDefault(); void submit(); }}>
      <h3>Register a project</h3>
      <div className="row wrap">
        <label className="field grow"><span>Folder</span>
          <input value={path} onChange={(e) => setPath(e.target.value)} placeholder="/home/you/code/project" /></label>
        <button type="button" onClick={() => void browse()}>Browse…</button>
      </div>
      <div className="row wrap">
        <label className="field grow"><span>Project name</span>
          <input value={name} onChange={(e) => setName(e.target.value)} placeholder="defaults to the folder name" /></label>
        <label className="field"><span>Assistant</span>
          <select value={chosen} onChange={(e) => setPlatform(e.target.value)}>
            {tools.map((t) => <option key={t} value={t}>{t}</option>)}
          </select></label>
        <button type="submit" className="primary" disabled={busy}>Register</button>
      </div>
      {error && <CoreError text={error} />}
    </form>
  );
}

function Results({ results }: { results: DeployResult[] | undefined }) {
  const skills = useSkills((s) => s.skills);
  if (!results) return null;
  if (results.length === 0) return <p className="muted small" data-testid="deploy-results">Nothing to deploy: no skill is assigned yet.</p>;
  const nameOf = (id: string) => skills.find((s) => s.id === id)?.name ?? id;
  return (
    <ul className="plain-list small" data-testid="deploy-results">
      {results.map((r, i) => (
        <li key={`${r.skill_id}-${i}`} className={r.success ? 'ok-text' : 'error-text'}>
          {r.success ? '✓' : '✗'} {nameOf(r.skill_id)} — {r.message}
        </li>
      ))}
    </ul>
  );
}

function ProjectCard({ project }: { project: Project }) {
  const status = useProjects((s) => s.statuses[project.id]);
  const results = useProjects((s) => s.lastResults[project.id]);
  const { deploySkill, deployAll, remove } = useProjects();
  const library = useSkills((s) => s.skills);
  const active = useUi((s) => s.activeProjectPath === project.path);
  const [filter, setFilter] = useState('');
  const sorted = useMemo(() => byName(library), [library]);
  const skills = useMemo(() => filterByName(sorted, filter), [sorted, filter]);
  const [skillId, setSkillId] = useState('');
  const card = useRef<HTMLLIElement>(null);
  useEffect(() => {
    if (active) card.current?.scrollIntoView({ block: 'center' });
  }, [active]);
  const { busy, run } = useCommand();
  const [confirming, setConfirming] = useState(false);
  const chosen = skills.some((s) => s.id === skillId) ? skillId : skills[0]?.id ?? '';

  return (
    <li ref={card} className={active ? 'card stack active-card' : 'card stack'} data-testid="registered-project"
      data-project-id={project.id} aria-label={project.name}>
      <div className="row">
        <strong className="grow">{project.name}</strong>
        <span className="pill" data-testid="project-platform">{project.platform}</span>
        <span className="muted small">registered {relativeTime(project.created_at)}</span>
      </div>
      <code className="small">{project.path}</code>
      <div className="row wrap small" data-testid="project-status">
        {!status && <span className="muted">status…</span>}
        {status && 'error' in status && <span className="error-text">{status.error}</span>}
        {status && !('error' in status) && (
          <>
            {status.synced_skills.length === 0 ? (
              // Nothing assigned is a starting point, not a fault: no red badge for it.
              <span className="muted" data-testid="nothing-assigned">Nothing assigned yet</span>
            ) : (
              <>
                <span className="tag fresh" title={status.synced_skills.join(', ')}>{status.synced_skills.length} assigned</span>
                {status.diverged_skills.length > 0 && (
                  <span className="tag aging" title={status.diverged_skills.join(', ')}>{status.diverged_skills.length} diverged</span>
                )}
                {status.missing_skills.length > 0 && (
                  <span className="tag stale" title={status.missing_skills.join(', ')}>{status.missing_skills.length} not deployed</span>
                )}
              </>
            )}
            {status.synced_skills.length > 0 && <span className="muted" data-testid="synced-names">{status.synced_skills.join(', ')}</span>}
          </>
        )}
      </div>
      <div className="row wrap">
        <label className="field"><span>Filter</span>
          <input type="search" value={filter} onChange={(e) => setFilter(e.target.value)} placeholder="name…"
            aria-label={`Filter the records to deploy to ${project.name}`} /></label>
        <label className="field grow"><span>Skill</span>
          <select value={chosen} onChange={(e) => setSkillId(e.target.value)} aria-label={`Skill to deploy to ${project.name}`}>
            {skills.length === 0 && <option value="">{library.length === 0 ? 'The library is empty' : 'No name matches the filter'}</option>}
            {skills.map((s) => <option key={s.id} value={s.id}>{s.name}</option>)}
          </select></label>
        <button className="primary" disabled={busy || !chosen} onClick={() => void run(() => deploySkill(chosen, project.id))}>Deploy</button>
        <button disabled={busy} onClick={() => void run(() => deployAll(project.id))}>Deploy all</button>
        {!confirming && <button disabled={busy} onClick={() => setConfirming(true)}>Remove…</button>}
        {confirming && (
          <>
            <button className="danger" disabled={busy} onClick={() => void run(() => remove(project.id))}>Remove for good</button>
            <button className="link-button" onClick={() => setConfirming(false)}>Keep</button>
          </>
        )}
      </div>
      <Results results={results} />
    </li>
  );
}

export function ProjectsView() {
  const { projects, loaded, error, load, syncAll, lastSync } = useProjects();
  const skillsLoaded = useSkills((s) => s.loaded);
  const loadSkills = useSkills((s) => s.load);
  const toast = useUi((s) => s.toast);
  const { busy: syncing, run } = useCommand();

  useEffect(() => {
    void load();
    if (!skillsLoaded) void loadSkills();
  }, [load, loadSkills, skillsLoaded]);

  const sync = () =>
    run(async () => {
      const report = await syncAll();
      toast(`Synced ${report.total_synced}, failed ${report.total_failed}`, report.total_failed ? 'error' : 'info');
    });

  return (
    <ViewFrame info={viewInfo('projects')}>
      <div className="stack">
        <RegisterForm />
        <div className="row">
          <h3 className="grow">Registered projects</h3>
          <button onClick={() => void sync()} disabled={syncing || projects.length === 0}>{syncing ? 'Syncing…' : 'Sync all'}</button>
        </div>
        {lastSync && (
          <p className="small" data-testid="sync-report">
            Last sync: {lastSync.total_synced} deployed, {lastSync.total_failed} failed.
          </p>
        )}
        {error && <CoreError text={error} />}
        <ul className="plain-list stack" data-testid="project-list">
          {projects.map((p) => <ProjectCard key={p.id} project={p} />)}
          {loaded && projects.length === 0 && !error && (
            <li className="card stack" data-testid="projects-empty">
              <p>No project is registered for deployment yet.</p>
              <p className="muted small">
                Projects you added to the Portfolio are registered from their page: open one there and choose
                “Register for deployment”. Or register any folder with the form above.
              </p>
              <div className="row"><button onClick={() => useUi.getState().setView('portfolio')}>Open the Portfolio</button></div>
            </li>
          )}
        </ul>
      </div>
    </ViewFrame>
  );
}
