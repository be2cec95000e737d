// "Register for deployment": one click puts a portfolio project into the registered projects
// (`add_project` with its name, its folder and the first of its assistants that deployment serves),
// so the two project lists meet where the user is.
import { useEffect } from 'react';
import type { V2Project } from '../../ipc/portfolioTypes';
import { friendlyError } from '../../lib/coreErrors';
import { parseProvidersJson } from '../../lib/portfolio';
import { useCommand } from '../../lib/useCommand';
import { useProjects } from '../../stores/projects';
import { useUi } from '../../stores/ui';
import { useDeployTools } from '../deploy/useDeployTools';

const samePath = (a: string, b: string) => a.replace(/\/+$/, '') === b.replace(/\/+$/, '');

/** The assistant a one-click registration targets: the project's own first one deployment serves, else the first offered. */
export function registrationTool(project: Pick<V2Project, 'providers_json'>, tools: readonly string[]): string | null {
  const own = parseProvidersJson(project.providers_json).map((p) => p.id.replace(/_legacy$/, ''));
  return own.find((id) => tools.includes(id)) ?? tools[0] ?? null;
}

export function useRegistered(path: string): boolean {
  const projects = useProjects((s) => s.projects);
  const loaded = useProjects((s) => s.loaded);
  const load = useProjects((s) => s.load);
  useEffect(() => {
    if (!loaded) void load();
  }, [loaded, load]);
  return projects.some((p) => samePath(p.path, path));
}

export function RegisterButton({ project, onRegistered }: { project: V2Project; onRegistered?(): void }) {
  const tools = useDeployTools();
  const add = useProjects((s) => s.add);
  const toast = useUi((s) => s.toast);
  const registered = useRegistered(project.path);
  const { busy, run } = useCommand('toast', friendlyError);
  const tool = registrationTool(project, tools);
  if (registered) return <span className="tag" data-testid="registered">Registered for deployment</span>;
  const register = async () => {
    if (!tool) return;
    await run(async () => {
      const added = await add(project.name, project.path, tool);
      toast(`Registered ${added.name} for ${added.platform}`);
      onRegistered?.();
    });
  };
  return (
    <button className="primary" onClick={() => void register()} disabled={busy || !tool}
      title={tool ? `Registers this folder for deployment to ${tool}` : 'No assistant is switched on for deployment'}>
      Register for deployment
    </button>
  );
}
