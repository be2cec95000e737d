// The checks of one record, under its editor: lint findings and the security scan with its
// findings and a "Scan" action. Both are read again when the record is saved.
import { useEffect } from 'react';
import { relativeTime } from '../../lib/time';
import { useLibraryChecks } from '../../stores/libraryChecks';
import { useUi } from '../../stores/ui';
import { SecurityBadge } from './SkillMarks';
import './checks.css';

export function SkillChecks({ skillId, revision }: { skillId: string; revision: number }) {
  const lint = useLibraryChecks((s) => s.lint?.[skillId]);
  const scan = useLibraryChecks((s) => s.scans[skillId]);
  const scanning = useLibraryChecks((s) => s.scanning[skillId] === true);
  const lintOne = useLibraryChecks((s) => s.lintOne);
  const loadScans = useLibraryChecks((s) => s.loadScans);
  const runScan = useLibraryChecks((s) => s.scan);
  const toast = useUi((s) => s.toast);

  useEffect(() => {
    void lintOne(skillId);
    void loadScans([skillId]);
  }, [skillId, revision, lintOne, loadScans]);

  const scanNow = async () => {
    try {
      const result = await runScan(skillId);
      toast(result.findings.length ? `Scan found ${result.findings.length} issue(s): ${result.risk_level}` : 'Scan found nothing');
    } catch (e) {
      toast((e as Error).message, 'error');
    }
  };

  return (
    <section className="card skill-checks stack" aria-label="Checks" data-testid="skill-checks">
      <div className="row">
        <h3 className="grow">Security</h3>
        {scan ? <SecurityBadge scan={scan} /> : <span className="tag muted">{scan === null ? 'not scanned' : '…'}</span>}
        <button type="button" onClick={() => void scanNow()} disabled={scanning}>{scanning ? 'Scanning…' : 'Scan'}</button>
      </div>
      {scan && (
        <>
          <span className="muted small">
            Last scan <time dateTime={scan.scan_date} title={scan.scan_date}>{relativeTime(scan.scan_date)}</time>
            {scan.findings.length === 0 && ' · nothing found'}
          </span>
          {scan.findings.length > 0 && (
            <ul className="finding-list" data-testid="security-findings">
              {scan.findings.map((f, i) => (
                <li key={i} className={`finding ${f.severity}`}>
                  <div className="row">
                    <span className={`tag sev ${f.severity}`}>{f.severity}</span>
                    <span className="grow">{f.message}</span>
                    {f.line !== null && <span className="muted small mono">line {f.line}</span>}
                  </div>
                  {f.snippet !== null && <code className="snippet">{f.snippet}</code>}
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      <h3>Lint</h3>
      {lint === undefined && <span className="muted small">…</span>}
      {lint && lint.length === 0 && <span className="muted small" data-testid="lint-clean">No lint findings.</span>}
      {lint && lint.length > 0 && (
        <ul className="finding-list" data-testid="skill-lint">
          {lint.map((r, i) => (
            <li key={i} className="row">
              <span className={`tag sev ${r.level}`}>{r.level}</span>
              <span className="grow">{r.message}</span>
              <code className="muted small">{r.rule}</code>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
