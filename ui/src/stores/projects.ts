// The registered deployment projects and what the core last said about each: its status and the
// results of its last deployment.
import { create } from 'zustand';
import * as cmd from '../ipc/commands';
import type { DeployResult, Project, ProjectStatus, SyncReport } from '../ipc/deployTypes';

export interface ProjectsState {
  projects: Project[];
  loaded: boolean;
  error: string | null;
  statuses: Record<string, ProjectStatus | { error: string }>;
  lastResults: Record<string, DeployResult[]>;
  lastSync: SyncReport | null;
  load(): Promise<void>;
  loadStatus(id: string): Promise<void>;
  add(name: string, path: string, platform: string): Promise<Project>;
  remove(id: string): Promise<void>;
  deploySkill(skillId: string, projectId: string): Promise<DeployResult>;
  deployAll(projectId: string): Promise<DeployResult[]>;
  syncAll(): Promise<SyncReport>;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export const useProjects = create<ProjectsState>()((set, get) => ({
  projects: [],
  loaded: false,
  error: null,
  statuses: {},
  lastResults: {},
  lastSync: null,
  async load() {
    try {
      const projects = await cmd.listProjects();
      set({ projects: Array.isArray(projects) ? projects : [], loaded: true, error: null });
      await Promise.all(get().projects.map((p) => get().loadStatus(p.id)));
    } catch (e) {
      set({ loaded: true, error: message(e) });
    }
  },
  async loadStatus(id) {
    try {
      const status = await cmd.getProjectStatus(id);
      set({ statuses: { ...get().statuses, [id]: status } });
    } catch (e) {
      set({ statuses: { ...get().statuses, [id]: { error: message(e) } } });
    }
  },
  async add(name, path, platform) {
    const project = await cmd.addProject(name, path, platform);
    await get().load();
    return project;
  },
  async remove(id) {
    await cmd.removeProject(id);
    const { [id]: _s, ...statuses } = get().statuses;
    const { [id]: _r, ...lastResults } = get().lastResults;
    set({ statuses, lastResults });
    await get().load();
  },
  async deploySkill(skillId, projectId) {
    try {
      const result = await cmd.deploySkill(skillId, projectId);
      set({ lastResults: { ...get().lastResults, [projectId]: [result] } });
      return result;
    } catch (e) {
      // A refused deployment is shown with the project like a failed result of deploy_all.
      const result = { skill_id: skillId, project_id: projectId, success: false, message: message(e) };
      set({ lastResults: { ...get().lastResults, [projectId]: [result] } });
      return result;
    } finally {
      await get().load();
    }
  },
  async deployAll(projectId) {
    const results = await cmd.deployAll(projectId);
    set({ lastResults: { ...get().lastResults, [projectId]: results } });
    await get().load();
    return results;
  },
  async syncAll() {
    const report = await cmd.syncAllProjects();
    const byProject: Record<string, DeployResult[]> = {};
    for (const r of report.results) (byProject[r.project_id] ??= []).push(r);
    set({ lastSync: report, lastResults: { ...get().lastResults, ...byProject } });
    await get().load();
    return report;
  },
}));
