// Records of the session-analytics commands, with the core's snake_case member names.
export interface SessionIngestReport {
  transcripts_seen: number;
  transcripts_new_or_changed: number;
  invocations_recorded: number;
  prompts_recorded: number;
  errors: string[];
}

export interface DiscoveredProject {
  project_path: string;
  encoded_dir: string;
  path_exists: boolean;
  session_count: number;
  last_session_at: string | null;
}

export interface SkillUsageProject {
  project_path: string;
  invocations: number;
  last_invoked_at: string | null;
}

export interface SkillUsageStat {
  skill_id: string;
  total_invocations: number;
  project_count: number;
  last_invoked_at: string | null;
  projects: SkillUsageProject[];
}

export interface PromptCluster {
  cluster_id: string;
  representative: string;
  examples: string[];
  occurrences: number;
  project_count: number;
  backend: string;
}

export interface SessionDriftHint {
  skill_id: string;
  file_path: string;
  last_invoked_at: string;
  last_invocation_hash: string;
  current_hash: string;
  kind: 'edited_since_last_run' | 'missing_since_last_run';
}

export interface ProjectPromptRow {
  id: string;
  provider: string;
  content_preview: string;
  content_full: string;
  created_at: string;
}

export interface ProviderCount {
  provider: string;
  session_count: number;
  prompt_count: number;
  last_active_at: string | null;
}

export interface ProjectDailyActivity {
  date: string;
  provider: string;
  event_count: number;
}

export interface ProjectSessionsSummary {
  project_path: string;
  per_provider_counts: ProviderCount[];
  daily_activity: ProjectDailyActivity[];
}

export interface OverlapPrompt {
  content_hash: string;
  representative: string;
  providers: string[];
  occurrences: number;
}

export interface SessionSkillRecommendation {
  prompt: string;
  occurrences: number;
  providers: string[];
  last_seen_at: string;
  suggested_name: string;
}
