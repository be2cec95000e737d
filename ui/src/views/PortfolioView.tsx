// Portfolio: one card per saved project folder; a card opens the project's detail page.
import { useEffect, useState } from 'react';
import type { PortfolioProject } from '../ipc/portfolioTypes';
import { healthClass, healthLabel, parseProvidersJson } from '../lib/portfolio';
import { relativeTime } from '../lib/time';
import { errorText, useCommand } from '../lib/useCommand';
import { viewInfo } from '../lib/views';
import { usePortfolio } from '../stores/portfolio';
import { useUi } from '../stores/ui';
import { useWizard } from '../stores/wizard';
import { ProjectDetail } from './ProjectDetail';
import { ViewFrame } from './ViewFrame';

function ProjectCard({ entry }: { entry: PortfolioProject }) {
  const { project, todo_stats: todos } = entry;
  const remove = usePortfolio((s) => s.remove);
  const setActiveProject = useUi((s) => s.setActiveProject);
  const toast = useUi((s) => s.toast);
  const [confirming, setConfirming] = useState(false);
  const { busy, run } = useCommand();
  const providers = parseProvidersJson(project.providers_json);
  // The card goes away with the project; a failure leaves it and closes the question.
  const doDelete = () =>
    run(
      async () => {
        await remove(project.id);
        toast(`Removed ${project.name} from the portfolio`);
      },
      {
        onError: (e) => {
          toast(errorText(e), 'error');
          setConfirming(false);
        },
      },
    );
  return (
    <article className="card project-card" data-testid="project-card" data-project-id={project.id}>
      <header className="row">
        <h3 className="grow">{project.name}</h3>
        {project.health_score === null ? (
          <span className="tag">Not scored</span>
        ) : (
          <span className={`tag health ${healthClass(project.health_score)}`} title={`Health score ${project.health_score}`}>
            {healthLabel(project.health_score)} · {project.health_score}
          </span>
        )}
      </header>
      <code className="small muted path">{project.path}</code>
      <div className="row wrap">
        {providers.map((p) => (
          <span key={p.id} className="chip" data-provider={p.id}>{p.name} · {p.count}</span>
        ))}
        {providers.length === 0 && <span className="muted small">no assistant files</span>}
      </div>
      <div className="row small muted">
        <span>{project.total_artifacts} artifact{project.total_artifacts === 1 ? '' : 's'}</span>
        <span data-testid="todo-stats">{todos.done}/{todos.total} todos done</span>
        {project.has_git && <span>git</span>}
        <span title={project.last_scanned}>scanned {relativeTime(project.last_scanned)}</span>
      </div>
      <footer className="row">
        <button className="primary" onClick={() => setActiveProject(project.path)}>Open</button>
        <span className="grow" />
        {confirming ? (
          <>
            <button className="danger" onClick={() => void doDelete()} disabled={busy}>Confirm delete</button>
            <button className="link-button" onClick={() => setConfirming(false)} disabled={busy}>Cancel</button>
          </>
        ) : (
          <button className="link-button" onClick={() => setConfirming(true)}>Delete</button>
        )}
      </footer>
    </article>
  );
}

export function PortfolioView() {
  const projects = usePortfolio((s) => s.projects);
  const loaded = usePortfolio((s) => s.loaded);
  const error = usePortfolio((s) => s.error);
  const load = usePortfolio((s) => s.load);
  const openWizard = useWizard((s) => s.openWizard);
  const activePath = useUi((s) => s.activeProjectPath);
  const setActiveProject = useUi((s) => s.setActiveProject);

  useEffect(() => {
    void load();
  }, [load]);

  const active = activePath ? projects.find((p) => p.project.path === activePath) : undefined;
  if (activePath && active) {
    return <ProjectDetail entry={active} onBack={() => setActiveProject(null)} />;
  }

  return (
    <ViewFrame info={viewInfo('portfolio')}>
      <div className="row">
        <span className="muted grow">{projects.length} project{projects.length === 1 ? '' : 's'}</span>
        <button onClick={() => useUi.getState().setView('lift')} disabled={projects.length < 2}>Lift and shift</button>
        <button className="primary" onClick={openWizard}>Add project</button>
      </div>
      {error && <p className="error-text" role="alert">{error}</p>}
      {loaded && projects.length === 0 && !error && (
        <div className="empty-frame empty-note">
          <p className="muted">No projects yet. Add a project folder to see its assistants' files here.</p>
        </div>
      )}
      <div className="card-grid">
        {projects.map((p) => <ProjectCard key={p.project.id} entry={p} />)}
      </div>
    </ViewFrame>
  );
}
