// The deployment log of one skill as the map shows it: one row per project folder, newest entry
// first, with every assistant that wrote into that folder and how many deploys the log holds.
import type { SkillDeploymentMap } from '../ipc/deployTypes';

export interface DeploymentRow {
  projectPath: string;
  platforms: string[];
  action: string;
  version: string;
  createdAt: string;
  entries: number;
}

export function deploymentRows(map: Pick<SkillDeploymentMap, 'deployments'>): DeploymentRow[] {
  const rows = new Map<string, DeploymentRow>();
  // The log comes newest first: the first entry of a folder is its current state.
  for (const d of map.deployments) {
    const row = rows.get(d.project_path);
    if (!row) {
      rows.set(d.project_path, {
        projectPath: d.project_path,
        platforms: [d.platform],
        action: d.action,
        version: d.version,
        createdAt: d.created_at,
        entries: 1,
      });
      continue;
    }
    row.entries += 1;
    if (!row.platforms.includes(d.platform)) row.platforms.push(d.platform);
  }
  return [...rows.values()];
}
