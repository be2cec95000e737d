// The project detail's health tab: the health report with its score (saved to the portfolio), each
// finding with its fix preview, the checklist, assistant compatibility and rule activation.
import { type ReactNode, useCallback, useEffect, useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { FixPreview, HealthReport, HealthSuggestion, ProviderCompatibility, RuleActivation } from '../../ipc/healthTypes';
import { healthLabel } from '../../lib/constants';
import { useCommand } from '../../lib/useCommand';
import { usePortfolio } from '../../stores/portfolio';
import { useUi } from '../../stores/ui';
import { ChecklistPanel } from './ChecklistPanel';
import { ActivationTable, CompatibilityCards } from './CompatibilityPanel';
import { FixPreviewPanel } from './FixPreviewPanel';
import { ScoreGauge } from './ScoreGauge';
import { SeverityTag } from './SeverityTag';
import { CoreError } from '../CoreError';
import './health.css';

function Finding({ s, onPreview, busy, children }: { s: HealthSuggestion; onPreview(): void; busy: boolean; children?: ReactNode }) {
  return (
    <li className={`finding ${s.severity}`} data-rule={s.rule_id}>
      <div className="row">
        <SeverityTag severity={s.severity} />
        <strong className="grow">{s.title}</strong>
        {s.affected_providers.map((p) => (
          <span key={p} className="tag">
            {p}
          </span>
        ))}
        {s.fix_available && (
          <button onClick={onPreview} disabled={busy} data-testid="preview-fix">
            {s.fix_tier === 'guided' ? 'Preview guided fix' : 'Preview fix'}
          </button>
        )}
      </div>
      <p className="small">{s.description}</p>
      {s.fix_description && <p className="muted small">Fix: {s.fix_description}</p>}
      {s.how_to_fix && (
        <details className="how-to">
          <summary>{s.how_to_fix.summary}</summary>
          <ol>
            {s.how_to_fix.steps.map((step) => (
              <li key={step}>{step}</li>
            ))}
          </ol>
          <a href={s.how_to_fix.docs_url} target="_blank" rel="noreferrer">
            Documentation
          </a>
        </details>
      )}
      {children}
    </li>
  );
}

export function HealthTab({ projectPath }: { projectPath: string }) {
  const [report, setReport] = useState<HealthReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [preview, setPreview] = useState<FixPreview | null>(null);
  const { busy, run } = useCommand();
  const [checklistToken, setChecklistToken] = useState(0);
  const [compat, setCompat] = useState<ProviderCompatibility[] | null>(null);
  const [activation, setActivation] = useState<RuleActivation[] | null>(null);
  const toast = useUi((s) => s.toast);
  const reloadPortfolio = usePortfolio((s) => s.load);

  const runChecks = useCallback(async () => {
    try {
      const r = await cmd.checkProjectHealth(projectPath);
      setReport(r);
      setError(null);
      // The portfolio keeps the latest score; a failure to save it does not matter here.
      try {
        await cmd.updateProjectHealth(projectPath, r.score);
        void reloadPortfolio();
      } catch {
        /* the score is shown all the same */
      }
    } catch (e) {
      setError((e as Error).message);
    }
    cmd.checkProviderCompatibility(projectPath).then(setCompat, () => setCompat([]));
    cmd.simulateRuleActivation(projectPath).then(setActivation, () => setActivation([]));
  }, [projectPath, reloadPortfolio]);

  useEffect(() => {
    setReport(null);
    setPreview(null);
    void runChecks();
  }, [runChecks]);

  const openPreview = (ruleId: string) => run(async () => setPreview(await cmd.previewHealthFix(projectPath, ruleId)));

  const apply = async () => {
    if (!preview) return;
    await run(
      async () => {
        toast(await cmd.applyHealthFix(projectPath, preview.rule_id));
        setPreview(null);
      },
      {
        settle: async () => {
          await runChecks();
          setChecklistToken((t) => t + 1);
        },
      },
    );
  };

  if (error) return <div data-testid="tab-health"><CoreError text={error} /></div>;
  if (!report) return <p className="muted" data-testid="tab-health">Checking…</p>;
  return (
    <div className="stack health-tab" data-testid="tab-health">
      <section className="health-summary card">
        <ScoreGauge score={report.score} caption={healthLabel(report.score)} testId="health-score" />
        <div className="stack">
          <strong>Readiness {report.score} / 100</strong>
          <div className="row wrap" data-testid="health-counts">
            <span className="tag severity critical">{report.critical_count} critical</span>
            <span className="tag severity warning">{report.warning_count} warning</span>
            <span className="tag severity info">{report.info_count} info</span>
          </div>
          <button onClick={() => void runChecks()} disabled={busy}>
            Check again
          </button>
        </div>
      </section>

      <section>
        <h3>Findings</h3>
        {report.suggestions.length === 0 && <p className="muted">No findings: this project is set up well.</p>}
        <ul className="plain-list findings" data-testid="health-findings">
          {report.suggestions.map((s) => (
            <Finding key={s.rule_id} s={s} busy={busy} onPreview={() => void openPreview(s.rule_id)}>
              {preview?.rule_id === s.rule_id && (
                <FixPreviewPanel preview={preview} busy={busy} onApply={() => void apply()} onClose={() => setPreview(null)} />
              )}
            </Finding>
          ))}
        </ul>
      </section>

      <section>
        <h3>Checklist</h3>
        <ChecklistPanel projectPath={projectPath} refreshToken={checklistToken} />
      </section>

      <section>
        <h3>Assistant compatibility</h3>
        {compat ? <CompatibilityCards providers={compat} /> : <p className="muted">Loading…</p>}
      </section>

      <section>
        <h3>Rule activation</h3>
        {activation ? <ActivationTable rows={activation} /> : <p className="muted">Loading…</p>}
      </section>
    </div>
  );
}
