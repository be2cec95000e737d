// Fixed values shared by several views.
export const DEFAULT_TOOLS = ['claude', 'cursor', 'copilot', 'windsurf', 'codex', 'gemini', 'opencode'] as const;

export function healthLabel(score: number): 'Good Health' | 'Needs Improvement' | 'Critical Issues' {
  if (score >= 71) return 'Good Health';
  if (score >= 41) return 'Needs Improvement';
  return 'Critical Issues';
}

export const SNOOZE_CHOICES = [
  { label: '1 hour', hours: 1 },
  { label: '24 hours', hours: 24 },
  { label: '7 days', hours: 168 },
  { label: '30 days', hours: 720 },
] as const;

export const GIT_TIMELINE_LIMIT = 200;
export const VERSION_SUGGESTION_BASE = '0.0.0';
export const CHANGELOG_DEFAULT_VERSION = 'v1.0.0';
export const SESSION_RECENT_PROMPTS = 20;
export const PROMPT_CLUSTER_MIN_OCCURRENCES = 3;
export const SESSION_RECOMMENDATION_MIN_OCCURRENCES = 3;
export const CHECKLIST_REFETCH_MS = 250;
export const BOILERPLATE_DEFAULT_NAME = 'my-new-project';
export const GRAPH_NODE_SPACING = 28;
export const GRAPH_RANK_SPACING = 140;
export const MARKETPLACE_PAGE_SIZE = 50;
export const MARKETPLACE_FEATURED = 6;
export const COLLECT_BATCH_SIZE = 25;
export const INGEST_PROGRESS_CLEAR_MS = 1200;
export const UPDATER_CHECK_DELAY_MS = 15_000;
export const GITHUB_SWEEP_DELAY_MS = 20_000;
