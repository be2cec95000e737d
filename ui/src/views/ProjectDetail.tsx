// A portfolio project's page: a tab bar, the overview and the todo list.
import { useCallback, useEffect, useState } from 'react';
import * as cmd from '../ipc/commands';
import type { PortfolioProject, ProjectScanResult, TodoItem } from '../ipc/portfolioTypes';
import { healthClass, healthLabel, parseProvidersJson } from '../lib/portfolio';
import { relativeTime } from '../lib/time';
import { usePortfolio } from '../stores/portfolio';
import { useUi } from '../stores/ui';
import { ArtifactTab } from '../components/project/ArtifactTab';
import { DeploymentsTab } from '../components/project/DeploymentsTab';
import { TimelineTab } from '../components/project/TimelineTab';
import { DriftTab } from '../components/project/DriftTab';
import { HealthTab } from '../components/health/HealthTab';
import { SessionsTab } from '../components/project/SessionsTab';
import { isArtifactTab } from '../lib/artifactTabs';
import { plural } from '../lib/plural';
import { useCommand } from '../lib/useCommand';
import { RegisterButton } from '../components/project/RegisterButton';

export const PROJECT_TABS = [
  'overview', 'skills', 'agents', 'mcps', 'commands', 'rules', 'context', 'settings',
  'health', 'drift', 'timeline', 'sessions', 'deployments', 'todos', 'config',
] as const;

const TAB_LABELS: Record<string, string> = { mcps: 'MCPs' };
const tabLabel = (tab: string) => TAB_LABELS[tab] ?? tab[0].toUpperCase() + tab.slice(1);

function Overview({ entry }: { entry: PortfolioProject }) {
  const { project, todo_stats: todos } = entry;
  const saved = parseProvidersJson(project.providers_json);
  const [scan, setScan] = useState<ProjectScanResult | null>(null);
  const [scanError, setScanError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setScan(null);
    setScanError(null);
    cmd.scanProject(project.path).then(
      (s) => live && setScan(s),
      (e: Error) => live && setScanError(e.message),
    );
    return () => {
      live = false;
    };
  }, [project.path]);
  return (
    <div className="stack" data-testid="tab-overview">
      <div className="row wrap">
        <span className="grow muted small">
          Deploying library records here and keeping the health checklist need the project registered for deployment.
        </span>
        <RegisterButton project={project} />
      </div>
      <dl className="facts">
        <dt>Folder</dt><dd><code>{project.path}</code></dd>
        <dt>Health</dt>
        <dd>{project.health_score === null ? 'Not scored yet' : (
          <span className={`tag health ${healthClass(project.health_score)}`}>{healthLabel(project.health_score)} · {project.health_score}</span>
        )}</dd>
        <dt>Artifacts</dt><dd>{project.total_artifacts}</dd>
        <dt>Git</dt><dd>{project.has_git ? 'yes' : 'no'}</dd>
        <dt>Todos</dt><dd>{todos.done} of {todos.total} done</dd>
        <dt>Last scanned</dt><dd title={project.last_scanned}>{relativeTime(project.last_scanned)}</dd>
        <dt>Added</dt><dd title={project.created_at}>{relativeTime(project.created_at)}</dd>
      </dl>
      <h3>Assistants</h3>
      {scanError && <p className="error-text">{scanError}</p>}
      <ul className="plain-list" data-testid="overview-providers">
        {(scan ? scan.providers.map((p) => ({ id: p.provider_id, name: p.provider_name, count: p.artifact_count, dir: p.directory_path })) :
          saved.map((p) => ({ ...p, dir: '' }))).map((p) => (
          <li key={p.id} data-provider={p.id}>
            <strong>{p.name}</strong> <span className="muted">· {plural(p.count, 'artifact')}</span>
            {p.dir && <code className="small muted"> {p.dir}</code>}
          </li>
        ))}
        {(scan ? scan.providers.length === 0 : saved.length === 0) && <li className="muted">No assistant files found.</li>}
      </ul>
      {scan && scan.total_artifacts !== project.total_artifacts && (
        <p className="muted small">The folder now holds {plural(scan.total_artifacts, 'artifact')}; the portfolio recorded {project.total_artifacts}.</p>
      )}
    </div>
  );
}

const PRIORITIES = [
  { value: 0, label: 'Normal' },
  { value: 1, label: 'High' },
  { value: 2, label: 'Urgent' },
];
const priorityLabel = (p: number) => PRIORITIES.find((x) => x.value === p)?.label ?? `P${p}`;

function Todos({ projectId }: { projectId: string }) {
  const [todos, setTodos] = useState<TodoItem[] | null>(null);
  const [title, setTitle] = useState('');
  const [priority, setPriority] = useState(0);
  const { busy, run } = useCommand();
  const toast = useUi((s) => s.toast);
  const reloadPortfolio = usePortfolio((s) => s.load);

  // The core orders the list: open before done, higher priority first, newest first.
  const refresh = useCallback(async () => {
    try {
      setTodos(await cmd.listTodos(projectId));
    } catch (e) {
      toast((e as Error).message, 'error');
      setTodos((t) => t ?? []);
    }
  }, [projectId, toast]);
  useEffect(() => {
    setTodos(null);
    void refresh();
  }, [refresh]);

  const act = (action: () => Promise<unknown>) =>
    run(action, {
      settle: async () => {
        await refresh();
        void reloadPortfolio();
      },
    });

  return (
    <div className="stack" data-testid="tab-todos">
      <form className="row" onSubmit={(e) => {
        e.preventDefault();
        const t = title.trim();
        if (!t) return;
        void act(async () => {
          await cmd.addTodo(projectId, t, priority);
          setTitle('');
        });
      }}>
        <input className="grow" value={title} onChange={(e) => setTitle(e.target.value)} placeholder="New todo" aria-label="New todo" />
        <select value={priority} onChange={(e) => setPriority(Number(e.target.value))} aria-label="Priority">
          {PRIORITIES.map((p) => <option key={p.value} value={p.value}>{p.label}</option>)}
        </select>
        <button type="submit" disabled={busy || !title.trim()}>Add</button>
      </form>
      {todos === null && <p className="muted">Loading…</p>}
      {todos && todos.length === 0 && <p className="muted">No todos yet.</p>}
      <ul className="plain-list todo-list">
        {todos?.map((t) => (
          <li key={t.id} className={`todo-item${t.done ? ' done' : ''}`} data-testid="todo-item" data-done={t.done ? '1' : '0'}>
            <label className="row grow">
              <input type="checkbox" checked={t.done} disabled={busy} onChange={() => {
                  // Shown at once; the list is read back (and re-ordered) when the core has answered.
                  setTodos((list) => list?.map((x) => (x.id === t.id ? { ...x, done: !x.done } : x)) ?? list);
                  void act(() => cmd.toggleTodo(t.id));
                }}
                aria-label={`Done: ${t.title}`} />
              <span className="todo-title grow">{t.title}</span>
            </label>
            {t.priority > 0 && <span className="tag" data-priority={t.priority}>{priorityLabel(t.priority)}</span>}
            <button className="link-button" disabled={busy} onClick={() => void act(() => cmd.deleteTodo(t.id))}
              aria-label={`Delete ${t.title}`}>Delete</button>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function ProjectDetail({ entry, onBack }: { entry: PortfolioProject; onBack(): void }) {
  const tab = useUi((s) => s.projectTab);
  const setTab = useUi((s) => s.setProjectTab);
  const current = (PROJECT_TABS as readonly string[]).includes(tab) ? tab : 'overview';
  return (
    <section className="view project-detail" data-testid="project-detail" data-project-id={entry.project.id}>
      <header className="view-head">
        <button className="link-button" onClick={onBack}>← Portfolio</button>
        <h2>{entry.project.name}</h2>
        <code className="muted small">{entry.project.path}</code>
      </header>
      <nav className="tab-bar" role="tablist" aria-label="Project sections">
        {PROJECT_TABS.map((t) => (
          <button key={t} role="tab" aria-selected={t === current} className={`tab${t === current ? ' active' : ''}`}
            data-tab={t} onClick={() => setTab(t)}>{tabLabel(t)}</button>
        ))}
      </nav>
      <div role="tabpanel" data-tab-panel={current}>
        {projectPanel(current, entry) ?? <div className="empty-frame" data-testid="empty-tab" />}
      </div>
    </section>
  );
}

// The panel of a project tab; null for a tab whose subsystem is not built yet.
function projectPanel(tab: string, entry: PortfolioProject) {
  if (isArtifactTab(tab)) return <ArtifactTab projectPath={entry.project.path} tab={tab} />;
  switch (tab) {
    case 'overview': return <Overview entry={entry} />;
    case 'todos': return <Todos projectId={entry.project.id} />;
    case 'deployments': return <DeploymentsTab projectPath={entry.project.path} />;
    case 'timeline': return <TimelineTab projectPath={entry.project.path} />;
    case 'drift': return <DriftTab projectId={entry.project.id} />;
    case 'sessions': return <SessionsTab projectPath={entry.project.path} />;
    case 'health': return <HealthTab key={entry.project.path} projectPath={entry.project.path} />;
    default: return null;
  }
}
