// Records of lift and shift, boilerplates and the project bootstrap, as the core sends them.
import type { Project } from './deployTypes';

export interface ContentDrift {
  name: string;
  /** [project label, content hash] pairs. */
  variants: [string, string][];
}

export interface MissingArtifact {
  name: string;
  present_in: string[];
  missing_from: string[];
}

export interface DriftComparison {
  project_count: number;
  total_unique_artifacts: number;
  shared_artifacts: number;
  in_sync_count: number;
  content_drift: ContentDrift[];
  missing: MissingArtifact[];
  fully_in_sync: boolean;
  reconcile_minutes: number;
  maintenance_minutes_per_change: number;
}

export interface ReferenceFinding {
  artifact_path: string;
  kind: 'path' | 'name';
  matched: string;
  suggested_replacement: string;
  line: number;
}

export interface ArtifactRewrite {
  artifact_path: string;
  rewritten_content: string;
}

export interface LiftPlan {
  selected_artifact_paths: string[];
  rewrites: ArtifactRewrite[];
  /** What the core left out of the model's plan (paths that were not sent). */
  notes?: string[];
  /** Artifacts not sent because their text was too large to collect. */
  left_out: string[];
}

export interface LiftItem {
  rel_path: string;
  content: string;
  /** The source file was too large to collect: the core writes nothing and reports it as failed. */
  content_too_large?: boolean;
}

export interface LiftResult {
  copied: string[];
  failed: { rel_path: string; error: string }[];
}

/** What is in the destination where one planned file would be written. */
export interface LiftTarget {
  rel_path: string;
  /** Something is already there (a file, a folder or a link). */
  exists: boolean;
  /** Where a link inside the destination leads the write, below the destination; null when it lands at rel_path. */
  lands_at: string | null;
  /** The text the write would replace (null when none, unreadable, or too large to carry). */
  replaces: string | null;
  replaces_size: number;
  replaces_too_large: boolean;
  /** Targets with the same group land in the same file. */
  group: number;
  /** Why the write would be refused, when it would. */
  refused: string | null;
}

export interface BoilerplateVariable {
  name: string;
  files: string[];
}

export interface BoilerplateRequest {
  boilerplate_path: string;
  dest_path: string;
  project_name: string;
  artifact_ids: string[];
  platforms: string[];
  variables: [string, string][];
  overwrite: boolean;
}

export interface BoilerplateResult {
  project: Project;
  files_copied: number;
  artifacts_deployed: number;
  failures: string[];
}

export interface StackPreset {
  id: string;
  name: string;
  icon: string;
  description: string;
  detection_files: string[];
  detection_keywords: string[];
  suggested_skills: string[];
}

export interface BootstrapConfig {
  project_path: string;
  project_name: string;
  project_description: string;
  providers: string[];
  stack_preset: string | null;
  skill_ids: string[];
  conventions: string;
}

export interface BootstrapResult {
  directories_created: string[];
  files_created: string[];
  skills_deployed: number;
  success: boolean;
  message: string;
}
