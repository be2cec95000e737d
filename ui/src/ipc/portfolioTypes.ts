// Records of the project side as the portfolio, the add-project wizard and the System view read
// them. Field names are the core's snake_case names.

export interface V2Project {
  id: string;
  name: string;
  path: string;
  has_git: boolean;
  /** The JSON text of [{id, name, count}] as the wizard saved it; not parsed by the core. */
  providers_json: string;
  total_artifacts: number;
  health_score: number | null;
  last_scanned: string;
  created_at: string;
}

export interface TodoStats {
  total: number;
  done: number;
}

export interface PortfolioProject {
  project: V2Project;
  todo_stats: TodoStats;
}

export interface TodoItem {
  id: string;
  project_id: string;
  title: string;
  done: boolean;
  priority: number;
  created_at: string;
  updated_at: string;
}

export interface DetectedArtifact {
  name: string;
  artifact_type: string;
  provider: string;
  file_path: string;
  content: string;
  confidence: number;
  size_bytes: number;
  modified_at: string | null;
  /** Larger than 262144 bytes: `content` is empty and `size_bytes` is the file's size. */
  content_too_large?: boolean;
}

export interface DetectedProvider {
  provider_id: string;
  provider_name: string;
  directory_path: string;
  artifact_count: number;
  artifacts: DetectedArtifact[];
  last_modified: string | null;
}

export interface ProjectScanResult {
  project_path: string;
  project_name: string;
  providers: DetectedProvider[];
  total_artifacts: number;
  has_git: boolean;
}

export interface LlmRootScanResult {
  provider_id: string;
  provider_name: string;
  root_path: string;
  artifacts: DetectedArtifact[];
  artifact_count: number;
}

export interface InventoryItem {
  id: string;
  project_id: string;
  provider: string;
  artifact_type: string;
  rel_path: string;
  abs_path: string;
  included: boolean;
  content_hash: string;
  size_bytes: number;
  last_seen_at: string;
  added_at: string;
  content_text: string | null;
  content_too_large: boolean;
}

export interface FieldDiff {
  field: string;
  local: string;
  incoming: string;
}

export interface LibraryConflict {
  inventory_item_id: string;
  local_skill_id: string;
  artifact_name: string;
  field_diffs: FieldDiff[];
}

export type SyncAction = 'import' | 'replace' | 'keep_both' | 'skip';

export interface SyncResolution {
  item_id: string;
  action: SyncAction;
}

export interface SyncPlan {
  item_ids: string[];
  resolutions: SyncResolution[];
}

export interface LibrarySyncResult {
  imported_count: number;
  replaced_count: number;
  kept_both_count: number;
  skipped_count: number;
  errors: string[];
}
