// Records of the library checks (lint, security scan) and of the audit of the global set-up, as
// the core sends them. Field names are the core's snake_case names.

export interface LintResult {
  level: 'warning' | 'info';
  rule: string;
  message: string;
  line: number | null;
}

/** lint_all: skill id -> its findings; records without findings are left out. */
export type LintMap = Record<string, LintResult[]>;

export type RiskLevel = 'safe' | 'low' | 'medium' | 'high' | 'critical';

export interface SecurityFinding {
  rule: string;
  severity: 'critical' | 'warning' | 'info';
  message: string;
  line: number | null;
  snippet: string | null;
}

export interface SecurityScanResult {
  skill_id: string;
  risk_level: RiskLevel;
  findings: SecurityFinding[];
  scan_date: string;
}

export interface SystemAuditDimension {
  id: string;
  label: string;
  weight: number;
  score: number;
  detail: string;
}

export interface SystemAuditProvider {
  provider_id: string;
  provider_name: string;
  configured: boolean;
  score: number;
  artifact_count: number;
  skill_count: number;
  agent_count: number;
  rule_count: number;
}

export interface SystemAuditAggregate {
  skills: number;
  agents: number;
  hooks: number;
  mcp_servers: number;
  providers_configured: number;
  providers_total: number;
}

export interface SystemAudit {
  generated_at: string;
  user_label: string;
  score: number;
  grade: string;
  dimensions: SystemAuditDimension[];
  providers: SystemAuditProvider[];
  aggregate: SystemAuditAggregate;
  top_strength: string | null;
  top_gap: string | null;
}
