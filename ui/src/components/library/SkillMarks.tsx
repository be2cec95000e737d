// The marks beside a record in the library list: its lint findings and its last security scan.
import type { LintResult, SecurityScanResult } from '../../ipc/auditTypes';
import { lintBadgeView, riskTone } from '../../lib/libraryChecks';
import { useLibraryChecks } from '../../stores/libraryChecks';
import './checks.css';

export function LintBadge({ results }: { results: readonly LintResult[] | undefined }) {
  const view = lintBadgeView(results);
  if (!view.kind) return null;
  return (
    <span className={`tag lint-badge ${view.kind === 'count' ? 'warn' : 'note'}`} data-testid="lint-badge" data-kind={view.kind}
      title={view.title} aria-label={view.title.split('\n')[0]}>
      {view.kind === 'count' ? `${view.count} ⚠` : 'ℹ'}
    </span>
  );
}

export function SecurityBadge({ scan }: { scan: SecurityScanResult | null | undefined }) {
  if (!scan) return null;
  const n = scan.findings.length;
  return (
    <span className={`tag risk ${riskTone(scan.risk_level)}`} data-testid="security-badge" data-risk={scan.risk_level}
      title={n ? scan.findings.map((f) => f.message).join('\n') : 'No findings'}>
      {scan.risk_level}
    </span>
  );
}

export function SkillMarks({ skillId }: { skillId: string }) {
  const results = useLibraryChecks((s) => s.lint?.[skillId]);
  const scan = useLibraryChecks((s) => s.scans[skillId]);
  return (
    <>
      <SecurityBadge scan={scan} />
      <LintBadge results={results} />
    </>
  );
}
