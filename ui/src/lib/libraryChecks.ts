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
