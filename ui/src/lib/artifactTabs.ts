// The artifact tabs of a project: which tab each project file belongs to.
import type { ArtifactContent } from '../ipc/deployTypes';

export const ARTIFACT_TABS = ['skills', 'agents', 'mcps', 'commands', 'rules', 'context', 'settings', 'config'] as const;
export type ArtifactTab = (typeof ARTIFACT_TABS)[number];

export const ARTIFACT_TAB_LABELS: Record<ArtifactTab, string> = {
  skills: 'Skills',
  agents: 'Agents',
  mcps: 'MCPs',
  commands: 'Commands',
  rules: 'Rules',
  context: 'Context',
  settings: 'Settings',
  config: 'Config',
};

const BY_KIND: Record<string, ArtifactTab> = {
  skill: 'skills',
  agent: 'agents',
  mcp: 'mcps',
  mcp_config: 'mcps',
  command: 'commands',
  rule: 'rules',
  context: 'context',
  config: 'config',
};

/**
 * The tab of one file: by its kind, except that a configuration file named like a settings file
 * (settings.json, settings.local.json, …) goes to the settings tab. A kind that names no tab is
 * shown under config, so no file is ever hidden.
 */
export function artifactTab(a: Pick<ArtifactContent, 'artifact_type' | 'name'>): ArtifactTab {
  const tab = BY_KIND[a.artifact_type?.toLowerCase() ?? ''] ?? 'config';
  if (tab === 'config' && /^settings([._-].*)?\.(json|ya?ml|toml)$/i.test(a.name)) return 'settings';
  return tab;
}

export function isArtifactTab(tab: string): tab is ArtifactTab {
  return (ARTIFACT_TABS as readonly string[]).includes(tab);
}
