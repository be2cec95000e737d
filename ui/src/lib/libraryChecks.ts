// Reading the library's checks: lint findings counted per record and for the whole library, and
// a tone for each security risk level.
import type { LintMap, LintResult, RiskLevel } from '../ipc/auditTypes';

export interface LintTally {
  warnings: number;
  infos: number;
}

export function lintTally(results: readonly LintResult[] | undefined): LintTally {
  const tally = { warnings: 0, infos: 0 };
  for (const r of results ?? []) {
    if (r.level === 'warning') tally.warnings += 1;
    else tally.infos += 1;
  }
  return tally;
}

export interface LintSummary extends LintTally {
  /** Records with at least one finding. */
  records: number;
  /** Rule ids with how often they fired, most frequent first (ties by rule id). */
  rules: [string, number][];
}

/** The library's lint at a glance. Only ids in `known` count, so deleted records drop out. */
export function lintSummary(map: LintMap, known?: ReadonlySet<string>): LintSummary {
  const rules = new Map<string, number>();
  const summary: LintSummary = { records: 0, warnings: 0, infos: 0, rules: [] };
  for (const [id, results] of Object.entries(map)) {
    if (known && !known.has(id)) continue;
    if (results.length === 0) continue;
    summary.records += 1;
    const t = lintTally(results);
    summary.warnings += t.warnings;
    summary.infos += t.infos;
    for (const r of results) rules.set(r.rule, (rules.get(r.rule) ?? 0) + 1);
  }
  summary.rules = [...rules.entries()].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]));
  return summary;
}

export type RiskTone = 'ok' | 'note' | 'warn' | 'bad';

export function riskTone(level: RiskLevel): RiskTone {
  switch (level) {
    case 'safe':
      return 'ok';
    case 'low':
      return 'note';
    case 'medium':
      return 'warn';
    default:
      return 'bad';
  }
}

/**
 * Findings that nearly every imported record has and that need no action: most assistants pick a
 * record by its description, so a missing trigger list is normal, and so is the first version.
 */
const ROUTINE_RULES = new Set(['missing-triggers', 'default-version']);

export interface LintBadgeView {
  /** 'count': warnings worth acting on; 'note': only routine findings and notes; null: nothing. */
  kind: 'count' | 'note' | null;
  count: number;
  /** The hover text: what the badge means, then every finding. */
  title: string;
}

/** How the list marks a record's lint findings. */
export function lintBadgeView(results: readonly LintResult[] | undefined): LintBadgeView {
  const all = results ?? [];
  if (all.length === 0) return { kind: null, count: 0, title: '' };
  const acting = all.filter((r) => r.level === 'warning' && !ROUTINE_RULES.has(r.rule));
  const lines = all.map((r) => `• ${r.message}${ROUTINE_RULES.has(r.rule) || r.level === 'info' ? ' (no action needed)' : ''}`);
  if (acting.length > 0) {
    const head = `Lint: ${acting.length} ${acting.length === 1 ? 'warning' : 'warnings'} worth fixing. Open the record and see Checks.`;
    return { kind: 'count', count: acting.length, title: [head, ...lines].join('\n') };
  }
  return { kind: 'note', count: 0, title: ['Lint notes only; nothing to act on.', ...lines].join('\n') };
}
