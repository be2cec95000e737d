// Records exchanged with the core, as far as the frame of the interface reads them. Field names are
// the core's snake_case names; records the frame only passes through are typed `unknown`.

/** The kinds of library record, in the order the Library offers them. */
export const ARTIFACT_TYPES = ['skill', 'agent', 'rule', 'command', 'context', 'sop', 'mcp_config'] as const;
export type ArtifactType = (typeof ARTIFACT_TYPES)[number];

export interface Skill {
  id: string;
  name: string;
  description: string;
  version: string;
  triggers: string[];
  platforms: string[];
  depends: string[];
  tags: string[];
  author: string;
  license: string;
  source_url: string | null;
  body: string;
  raw_content: string;
  file_path: string | null;
  created_at: string;
  updated_at: string;
  artifact_type: string;
}

export interface SkillMeta {
  id: string;
  name: string;
  description: string;
  version: string;
  triggers: string[];
  platforms: string[];
  tags: string[];
  author: string;
  created_at: string;
  updated_at: string;
  artifact_type: string;
}

/** Partial update of a library record; absent or null members keep the stored value. */
export interface SkillUpdate {
  name?: string | null;
  description?: string | null;
  body?: string | null;
  triggers?: string[] | null;
  platforms?: string[] | null;
  tags?: string[] | null;
  version?: string | null;
  artifact_type?: string | null;
}

export interface ProviderSpec {
  id: string;
  name: string;
  icon: string;
  tier: 'primary' | 'secondary' | 'tertiary';
  directories: string[];
  key_files: string[];
  supported_artifacts: string[];
  color: string;
  user_root_paths: string[];
  platform_root: string;
  uses_merge_blocks: boolean;
  deploy_target: boolean;
}

export interface AppConfigView {
  github_token_set: boolean;
  session_analyzer_enabled: boolean;
  prompt_suggester_backend: string;
  anthropic_key_set: boolean;
  disabled_providers: string[];
}

export interface SupportRequest {
  tool_name: string;
  url: string;
  folder_convention: string;
  use_case: string;
  contact: string | null;
  app_version: string;
}

export interface DriftSummary {
  project_id: string;
  unresolved_count: number;
}

export interface DriftEvent {
  id: string;
  inventory_item_id: string;
  project_id: string;
  rel_path: string;
  kind: string;
  detected_at: string;
  resolved_at: string | null;
  resolution: string | null;
  prev_hash: string | null;
  new_hash: string | null;
  new_text: string | null;
  new_too_large: boolean;
}

export type DriftResolution = 'take_from_disk' | 'keep_current';

/** A tracked file a drift check could not look at, and why. */
export interface UncheckedFile {
  rel_path: string;
  reason: string;
}

/** What a drift check of one project found: its open events, how many files it judged, and the ones it could not. */
export interface DriftCheckReport {
  events: DriftEvent[];
  checked: number;
  unchecked: UncheckedFile[];
}

export interface DriftDiff {
  event_id: string;
  rel_path: string;
  kind: string;
  prev_text: string | null;
  new_text: string | null;
  prev_too_large: boolean;
  new_too_large: boolean;
  prev_missing: boolean;
  /** When the text on disk was found (the event's detection time). */
  detected_at: string;
}

export interface GitHubCoords {
  owner: string;
  repo: string;
  git_ref: string;
  path: string;
  blob_sha: string;
  imported_raw_content: string;
}

/** A file of a GitHub repository that looks like a skill or rule file. */
export interface DetectedSkill {
  name: string;
  path: string;
  content: string;
  confidence: number;
  detected_type: 'skill_md' | 'generic_md' | 'cursorrules' | string;
  sha: string | null;
  git_ref: string | null;
}

export interface CheckSweepReport {
  checked: number;
  updates_found: number;
  errors: string[];
  rate_limited: boolean;
}

export interface DeployedProject {
  project_id: string;
  project_name: string;
  project_path: string;
  pinned: boolean;
}

export interface UpdatePreview {
  skill_id: string;
  skill_name: string;
  current_raw_content: string;
  upstream_raw_content: string;
  user_diverged: boolean;
  deployed_to_projects: DeployedProject[];
}

export interface ApplyUpdateReport {
  skill_id: string;
  inventory_updated: boolean;
  projects_updated: string[];
  projects_skipped: { project_id: string; reason: string }[];
  backup_version_id: string | null;
}

export interface PendingUpdate {
  id: string;
  skill_id: string;
  skill_name: string;
  detected_at: string;
  upstream_blob_sha: string;
  upstream_raw_content: string;
  user_diverged: boolean;
  coords: GitHubCoords;
}

export interface SessionIngestProgress {
  provider: string;
  transcripts_seen: number;
  transcripts_total: number;
  invocations_recorded: number;
  prompts_recorded: number;
  current_project: string | null;
  done: boolean;
}

/** One saved version of a library record, as `get_skill_history` lists it (newest first). */
export interface VersionEntry {
  id: string;
  skill_id: string;
  version: string;
  content: string;
  message: string;
  created_at: string;
}

/** One changed line position of a positional diff: `lines` is ["- " + old, "+ " + new]. */
export interface DiffHunk {
  old_start: number;
  old_lines: number;
  new_start: number;
  new_lines: number;
  lines: string[];
}

export interface DiffResult {
  additions: number;
  deletions: number;
  hunks: DiffHunk[];
}

export interface LibraryStats {
  total_skills: number;
  total_projects: number;
  synced: number;
  out_of_sync: number;
}

export interface TriggerTestResult {
  would_trigger: boolean;
  confidence: string;
  reasoning: string;
  matched_triggers: string[];
  model: string;
}
