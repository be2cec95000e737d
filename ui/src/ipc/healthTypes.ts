// Records of the health checks, fixes, checklist, readiness score and audits, as the core sends them.
export type CheckSeverity = 'critical' | 'warning' | 'info';
export type FixTier = 'auto' | 'guided' | 'manual';

export interface HowToFix {
  summary: string;
  steps: string[];
  docs_url: string;
}

export interface HealthSuggestion {
  rule_id: string;
  severity: CheckSeverity;
  title: string;
  description: string;
  affected_providers: string[];
  fix_available: boolean;
  fix_description: string | null;
  fix_tier: FixTier;
  how_to_fix: HowToFix | null;
}

export interface HealthReport {
  project_path: string;
  score: number;
  critical_count: number;
  warning_count: number;
  info_count: number;
  suggestions: HealthSuggestion[];
}

export interface FileChange {
  path: string;
  action: 'create' | 'append' | 'overwrite';
  before: string | null;
  after: string;
}

export interface FixPreview {
  rule_id: string;
  description: string;
  changes: FileChange[];
  post_apply_notes: string[];
}

export interface ChecklistItem extends HealthSuggestion {
  status: 'open' | 'snoozed' | 'dismissed';
  snoozed_until: string | null;
  first_seen_at: string;
  last_seen_at: string;
}

export interface ResolvedCheck {
  rule_id: string;
  title: string;
  severity: CheckSeverity;
  resolved_at: string;
}

export interface ChecklistSnapshot {
  project_id: string;
  project_path: string;
  generated_at: string;
  open: ChecklistItem[];
  snoozed: ChecklistItem[];
  recently_resolved: ResolvedCheck[];
  summary: { critical: number; warning: number; info: number; snoozed: number; resolved_7d: number };
  /** False for a folder not registered for deployment: the snapshot is empty and nothing was recorded. */
  registered: boolean;
}

export interface ProviderCheck {
  label: string;
  path: string;
  ok: boolean;
  severity: CheckSeverity;
  message: string;
  fix_rule_id: string | null;
}

export interface ProviderCompatibility {
  provider: string;
  display_name: string;
  status: 'ready' | 'partial' | 'missing';
  score: number;
  checks: ProviderCheck[];
}

export interface RuleActivation {
  provider: string;
  name: string;
  path: string;
  activation: string;
  trigger: string;
  globs: string[];
  status: CheckSeverity;
  reason: string;
}

export interface CapabilityScore {
  id: string;
  label: string;
  earned: number;
  max: number;
  detail: string;
}

export interface Opportunity {
  rule_id: string;
  title: string;
  points: number;
  capability: string;
  severity: CheckSeverity;
  explanation: string;
}

export interface AiContextArtifactAudit {
  provider: string;
  artifact_type: string;
  path: string;
  size_bytes: number;
  modified_at: string | null;
  load_mode: string;
  risk_flags: string[];
}

export interface AiContextIssue {
  id: string;
  severity: CheckSeverity;
  category: string;
  title: string;
  detail: string;
  provider: string | null;
  path: string | null;
}

export interface AiContextRecommendation {
  title: string;
  detail: string;
  action_label: string;
  related_paths: string[];
}

export interface AiContextProviderAudit {
  provider: string;
  display_name: string;
  status: 'ready' | 'partial' | 'missing';
  score: number;
  artifact_count: number;
  activation_count: number;
  missing_checks: string[];
}

export interface AiContextAudit {
  project_path: string;
  project_name: string;
  score: number;
  grade: string;
  generated_at: string;
  summary: {
    provider_count: number;
    ready_provider_count: number;
    artifact_count: number;
    activation_count: number;
    issue_count: number;
    critical_count: number;
    warning_count: number;
  };
  providers: AiContextProviderAudit[];
  artifacts: AiContextArtifactAudit[];
  issues: AiContextIssue[];
  recommendations: AiContextRecommendation[];
  tier_id: string;
  headline: string;
  points_to_next_tier: number;
  tools_detected: string[];
  capabilities: CapabilityScore[];
  opportunities: Opportunity[];
}

export interface PortfolioProjectScore {
  name: string;
  path: string;
  score: number;
  tier: string;
  tier_id: string;
  primary_tool: string | null;
}

export interface PortfolioAudit {
  score: number;
  median: number;
  tier: string;
  tier_id: string;
  generated_at: string;
  project_count: number;
  audited_count: number;
  best: PortfolioProjectScore | null;
  weakest_capability: string | null;
  tier_distribution: { tier: string; tier_id: string; count: number }[];
  projects: PortfolioProjectScore[];
  /** Projects the audit's time did not reach, with the reason. */
  not_audited: { name: string; path: string; reason: string }[];
}
