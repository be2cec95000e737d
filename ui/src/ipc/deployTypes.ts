// Records of registered projects, deployment history and project artifact files, as the core
// sends them (snake_case member names).

export interface ProjectSkill {
  skill_id: string;
  version: string;
  pinned: boolean;
}

/** A folder registered as the deployment target of one assistant. */
export interface Project {
  id: string;
  name: string;
  path: string;
  platform: string;
  skills: ProjectSkill[];
  created_at: string;
}

export interface ProjectStatus {
  project_id: string;
  project_name: string;
  synced_skills: string[];
  diverged_skills: string[];
  missing_skills: string[];
}

export interface DeployResult {
  skill_id: string;
  project_id: string;
  success: boolean;
  message: string;
}

export interface SyncReport {
  total_synced: number;
  total_failed: number;
  results: DeployResult[];
}

export interface DeploymentRecord {
  project_path: string;
  project_name: string;
  platform: string;
  version: string;
  action: string;
  created_at: string;
  id: string;
}

export interface SkillDeploymentMap {
  skill_id: string;
  skill_name: string;
  deployments: DeploymentRecord[];
  active_projects: string[];
}

export interface DeploymentSummary {
  skill_id: string;
  project_count: number;
  latest_version: string | null;
  latest_deployed_at: string | null;
}

export interface DeployDriftItem {
  provider: string;
  artifact_type: string;
  path: string;
  modified_at: string;
  last_deployed_at: string | null;
  status: 'never_deployed' | 'changed_since_deploy';
}

/** One artifact file with its text. */
export interface ArtifactContent {
  path: string;
  name: string;
  content: string;
  artifact_type: string;
  provider: string;
  size_bytes: number;
  /** Larger than the collector's limit (262144 bytes; 16 MiB for lift's source list): `content` is empty. */
  content_too_large?: boolean;
  /** A link that leads out of the project, not read: why, in the core's words (list_project_artifacts only). */
  skipped?: string;
}

export interface CompilePreview {
  platform: string;
  content: string;
  file_name: string;
}

/** One file to bring into the library; the core reads these members by their snake_case names. */
export interface CollectItem {
  file_path: string;
  name: string;
  description: string;
  platforms: string[];
  tags: string[];
}

export interface CollectFailure {
  name: string;
  file_path: string;
  error: string;
}

export interface CollectBatchResult<S = unknown> {
  imported: S[];
  failed: CollectFailure[];
}

export interface DeployToPathResult {
  success: boolean;
  path: string;
  message: string;
}
