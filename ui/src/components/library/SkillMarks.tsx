// The marks beside a record in the library list: its lint findings and its last security scan.
import type { LintResult, SecurityScanResult } from '../../ipc/auditTypes';
import { lintTally, riskTone } from '../../lib/libraryChecks';
import { useLibraryChecks } from '../../stores/libraryChecks';
import './checks.css';

export function LintBadge({ results }: { results: readonly LintResult[] | undefined }) {
  if (!results || results.length === 0) return null;
  const t = lintTally(results);
  const text = [t.warnings && `${t.warnings} ⚠`, t.infos && `${t.infos} ℹ`].filter(Boolean).join(' ');
  return (
    <span className={`tag lint-badge ${t.warnings ? 'warn' : 'note'}`} data-testid="lint-badge"
      title={results.map((r) => r.message).join('\n')} aria-label={`Lint: ${results.length} finding(s)`}>
      {text}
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
