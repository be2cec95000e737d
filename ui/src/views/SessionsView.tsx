// Sessions: the analyser switch, ingestion with live progress, the projects that have
// transcripts, skill usage, repeated prompt clusters and skill files changed since last use.
import { useCallback, useEffect, useState } from 'react';
import * as cmd from '../ipc/commands';
import type { DiscoveredProject, PromptCluster, SessionDriftHint, SessionIngestReport, SkillUsageStat } from '../ipc/sessionTypes';
import { PROMPT_CLUSTER_MIN_OCCURRENCES } from '../lib/constants';
import { skillFilesFromRoots, usageBars } from '../lib/sessionCharts';
import { relativeTime } from '../lib/time';
import { useCommand } from '../lib/useCommand';
import { viewInfo } from '../lib/views';
import { ingestFraction, useIngest } from '../stores/ingest';
import { useUi } from '../stores/ui';
import { ViewFrame } from './ViewFrame';
import { plural } from '../lib/plural';

function UsageChart({ stats }: { stats: SkillUsageStat[] }) {
  const bars = usageBars(stats);
  if (bars.length === 0) return <p className="muted">No skill invocations recorded yet.</p>;
  return (
    <div className="bar-chart" role="img" aria-label="Skill invocations" data-testid="usage-chart">
      {bars.map((b) => (
        <div key={b.label} className="bar-row" data-skill={b.label}>
          <span className="bar-label clamp" title={b.label}>{b.label}</span>
          <span className="bar-track"><span className="bar-fill" style={{ width: `${Math.max(1, b.share * 100)}%` }} /></span>
          <span className="bar-value">{b.value}</span>
        </div>
      ))}
    </div>
  );
}

function IngestProgressBar() {
  const progress = useIngest((s) => s.progress);
  if (!progress) return null;
  const fraction = ingestFraction(progress);
  return (
    <div className="stack small" data-testid="ingest-progress" data-done={progress.done ? '1' : '0'}>
      <div className="progress" role="progressbar" aria-valuemin={0} aria-valuemax={100}
        aria-valuenow={fraction === null ? undefined : Math.round(fraction * 100)}>
        <div className="progress-fill" style={{ width: `${fraction === null ? 5 : Math.round(fraction * 100)}%` }} />
      </div>
      <span className="muted">
        {progress.provider || 'scanning'} · {progress.transcripts_seen}/{progress.transcripts_total || '?'} · {progress.prompts_recorded} prompts ·{' '}
        {progress.invocations_recorded} skill calls{progress.current_project ? ` · ${progress.current_project}` : ''}
      </span>
    </div>
  );
}

export function SessionsView() {
  const toast = useUi((s) => s.toast);
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [switchOn, setSwitchOn] = useState<boolean | null>(null);
  const { busy, error, setError, run } = useCommand('inline');
  const [report, setReport] = useState<SessionIngestReport | null>(null);
  const [projects, setProjects] = useState<DiscoveredProject[]>([]);
  const [usage, setUsage] = useState<SkillUsageStat[]>([]);
  const [clusters, setClusters] = useState<PromptCluster[]>([]);
  const [hints, setHints] = useState<SessionDriftHint[]>([]);
  const [skillFiles, setSkillFiles] = useState<Record<string, string>>({});

  const loadHints = useCallback(async (files: Record<string, string>) => {
    setHints(await cmd.getSessionDriftHints(files));
  }, []);

  const load = useCallback(async () => {
    setError(null);
    try {
      const [p, u, c] = await Promise.all([cmd.listSessionProjects(), cmd.getSkillUsageStats(), cmd.listPromptClusters(PROMPT_CLUSTER_MIN_OCCURRENCES)]);
      setProjects(p);
      setUsage(u);
      setClusters(c);
      const files = skillFilesFromRoots(await cmd.scanLlmUserRoots());
      setSkillFiles(files);
      await loadHints(files);
    } catch (e) {
      setError((e as Error).message);
    }
  }, [loadHints, setError]);

  useEffect(() => {
    cmd.getAppConfig().then(
      (c) => {
        setEnabled(c.session_analyzer_enabled);
        setSwitchOn(c.session_analyzer_enabled);
      },
      (e: Error) => setError(e.message),
    );
  }, [setError]);
  useEffect(() => {
    if (enabled) void load();
  }, [enabled, load]);

  // The switch moves at once; the view follows the saved setting, and a failed save puts the
  // switch back.
  const toggle = async (on: boolean) => {
    setSwitchOn(on);
    try {
      const view = await cmd.setSessionAnalyzerEnabled(on);
      setEnabled(view.session_analyzer_enabled);
      setSwitchOn(view.session_analyzer_enabled);
    } catch (e) {
      setSwitchOn(enabled);
      toast((e as Error).message, 'error');
    }
  };

  const ingest = () =>
    run(async () => {
      setReport(await cmd.ingestSessionData());
      setClusters(await cmd.reclusterPrompts(PROMPT_CLUSTER_MIN_OCCURRENCES));
      await load();
    });

  const acknowledge = async (h: SessionDriftHint) => {
    try {
      await cmd.acknowledgeSessionDrift(h.skill_id, h.file_path.replace(/\/[^/]*$/, ''), h.file_path);
      toast(`Marked ${h.skill_id} as reviewed`);
    } catch (e) {
      toast((e as Error).message, 'error');
    }
    await loadHints(skillFiles);
  };

  return (
    <ViewFrame info={viewInfo('sessions')}>
      <div className="stack sessions">
        <div className="row card">
          <label className="row grow">
            <input type="checkbox" data-testid="analyzer-switch" checked={!!switchOn} disabled={enabled === null}
              onChange={(e) => void toggle(e.target.checked)} />
            <span>
              <strong>Session analyser</strong>
              <span className="muted small block">Reads Claude Code transcripts and Cursor prompt stores on this machine. Nothing leaves it.</span>
            </span>
          </label>
          <button className="primary" data-testid="ingest" onClick={() => void ingest()} disabled={!enabled || busy}>
            {busy ? 'Ingesting…' : 'Ingest'}
          </button>
        </div>
        <IngestProgressBar />
        {error && <p className="error-text" role="alert">{error}</p>}
        {report && (
          <p className="muted small" data-testid="ingest-report">
            {report.transcripts_seen} transcripts seen, {report.transcripts_new_or_changed} new or changed, {report.prompts_recorded} prompts,{' '}
            {report.invocations_recorded} skill calls{report.errors.length ? `, ${report.errors.length} problems` : ''}.
          </p>
        )}
        {report && report.errors.length > 0 && (
          <details className="small">
            <summary>{plural(report.errors.length, 'file')} could not be read</summary>
            <ul className="plain-list mono">{report.errors.map((e, i) => <li key={i}>{e}</li>)}</ul>
          </details>
        )}
        {!enabled && enabled !== null && <p className="muted" data-testid="analyzer-off">Turn the analyser on to read your sessions.</p>}
        {enabled && (
          <div className="sessions-grid">
            <section className="card wide" data-testid="session-projects">
              <h3>Projects with transcripts</h3>
              {projects.length === 0 && <p className="muted">No Claude Code transcripts found.</p>}
              <ul className="plain-list">
                {projects.map((p) => (
                  <li key={p.encoded_dir} className="row" data-project={p.project_path}>
                    <code className={`grow small ${p.path_exists ? '' : 'muted'}`} title={p.encoded_dir}>{p.project_path}</code>
                    <span className="tag nowrap">{p.session_count} session{p.session_count === 1 ? '' : 's'}</span>
                    <span className="muted small nowrap">{p.last_session_at ? relativeTime(p.last_session_at) : '—'}</span>
                  </li>
                ))}
              </ul>
            </section>
            <section className="card wide" data-testid="skill-usage">
              <h3>Skill usage</h3>
              <UsageChart stats={usage} />
            </section>
            <section className="card wide" data-testid="prompt-clusters">
              <h3>Repeated prompts <span className="muted small">· {PROMPT_CLUSTER_MIN_OCCURRENCES}+ times</span></h3>
              {clusters.length === 0 && <p className="muted">No prompt repeated {PROMPT_CLUSTER_MIN_OCCURRENCES} times yet.</p>}
              <ul className="plain-list">
                {clusters.map((c) => (
                  <li key={c.cluster_id} data-testid="cluster">
                    <div className="row">
                      <span className="grow clamp">{c.representative}</span>
                      <span className="tag">×{c.occurrences}</span>
                      <span className="tag">{c.project_count} project{c.project_count === 1 ? '' : 's'}</span>
                    </div>
                    {c.examples.length > 1 && (
                      <details className="small muted"><summary>variants</summary>
                        <ul>{c.examples.map((e, i) => <li key={i}>{e}</li>)}</ul>
                      </details>
                    )}
                  </li>
                ))}
              </ul>
            </section>
            <section className="card wide" data-testid="drift-hints">
              <h3>Skills changed since last use</h3>
              {hints.length === 0 && <p className="muted">Every installed skill matches its last recorded use.</p>}
              <ul className="plain-list">
                {hints.map((h) => (
                  <li key={`${h.skill_id}:${h.file_path}`} className="row" data-skill={h.skill_id} data-kind={h.kind}>
                    <strong>{h.skill_id}</strong>
                    <span className={`tag ${h.kind === 'missing_since_last_run' ? 'warn' : ''}`}>{h.kind === 'missing_since_last_run' ? 'missing' : 'edited'}</span>
                    <code className="grow small muted">{h.file_path}</code>
                    <span className="muted small" title={h.last_invoked_at}>{relativeTime(h.last_invoked_at)}</span>
                    <button onClick={() => void acknowledge(h)} disabled={h.kind === 'missing_since_last_run'}>Acknowledge</button>
                  </li>
                ))}
              </ul>
            </section>
          </div>
        )}
      </div>
    </ViewFrame>
  );
}
