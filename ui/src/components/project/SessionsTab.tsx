// A project's sessions: activity per assistant and per day, recent prompts, prompts sent to
// more than one assistant, and repeated prompts that could become library skills.
import { useCallback, useEffect, useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { OverlapPrompt, ProjectPromptRow, ProjectSessionsSummary, SessionSkillRecommendation } from '../../ipc/sessionTypes';
import { SESSION_RECENT_PROMPTS, SESSION_RECOMMENDATION_MIN_OCCURRENCES } from '../../lib/constants';
import { dailyColumns } from '../../lib/sessionCharts';
import { relativeTime } from '../../lib/time';
import { useSkills } from '../../stores/skills';
import { useUi } from '../../stores/ui';

const PROVIDER_CLASSES = ['p0', 'p1', 'p2', 'p3'];

function ActivityChart({ summary }: { summary: ProjectSessionsSummary }) {
  const { days, providers, max } = dailyColumns(summary.daily_activity);
  if (days.length === 0) return <p className="muted">No activity in the last 60 days.</p>;
  const width = 600;
  const height = 120;
  const step = width / days.length;
  const barWidth = Math.max(2, step - 2);
  const cls = (p: string) => PROVIDER_CLASSES[providers.indexOf(p) % PROVIDER_CLASSES.length];
  return (
    <div className="stack">
      <svg className="chart" role="img" aria-label="Prompts per day" data-testid="activity-chart" width="100%" height={height}
        viewBox={`0 0 ${width} ${height}`} preserveAspectRatio="none">
        {days.map((d, i) => {
          let y = height;
          return (
            <g key={d.date} data-date={d.date} data-total={d.total}>
              <title>{`${d.date}: ${d.total} prompt${d.total === 1 ? '' : 's'}`}</title>
              {d.segments.map((s) => {
                const h = (s.count / max) * (height - 4);
                y -= h;
                return <rect key={s.provider} className={`chart-seg ${cls(s.provider)}`} x={i * step + 1} y={y} width={barWidth} height={h} />;
              })}
            </g>
          );
        })}
      </svg>
      <div className="row small muted">
        <span>{days[0].date}</span>
        <span className="grow" />
        {providers.map((p) => <span key={p} className="row"><span className={`swatch ${cls(p)}`} />{p}</span>)}
        <span className="grow" />
        <span>{days[days.length - 1].date}</span>
      </div>
    </div>
  );
}

export function SessionsTab({ projectPath }: { projectPath: string }) {
  const toast = useUi((s) => s.toast);
  const reloadSkills = useSkills((s) => s.load);
  const [summary, setSummary] = useState<ProjectSessionsSummary | null>(null);
  const [prompts, setPrompts] = useState<ProjectPromptRow[]>([]);
  const [overlap, setOverlap] = useState<OverlapPrompt[]>([]);
  const [recs, setRecs] = useState<SessionSkillRecommendation[]>([]);
  const [created, setCreated] = useState<Set<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<string | null>(null);

  const load = useCallback(async () => {
    setError(null);
    try {
      const [s, p, o, r] = await Promise.all([
        cmd.getProjectSessionsSummary(projectPath),
        cmd.getProjectRecentPrompts(projectPath, SESSION_RECENT_PROMPTS),
        cmd.getProjectCrossToolOverlap(projectPath),
        cmd.getSessionSkillRecommendations(projectPath, SESSION_RECOMMENDATION_MIN_OCCURRENCES),
      ]);
      setSummary(s);
      setPrompts(p);
      setOverlap(o);
      setRecs(r);
    } catch (e) {
      setError((e as Error).message);
    }
  }, [projectPath]);
  useEffect(() => {
    void load();
  }, [load]);

  const makeSkill = async (r: SessionSkillRecommendation) => {
    try {
      await cmd.createSkill(
        r.suggested_name,
        `Repeated prompt (${r.occurrences}× in ${r.providers.join(', ')})`,
        r.prompt,
        [],
        [],
        ['from-sessions'],
        'skill',
      );
      setCreated((c) => new Set(c).add(r.suggested_name));
      toast(`Skill ${r.suggested_name} added to the library`);
      void reloadSkills();
    } catch (e) {
      toast((e as Error).message, 'error');
    }
  };

  const counts = summary?.per_provider_counts ?? [];
  return (
    <div className="stack" data-testid="tab-sessions">
      {error && <p className="error-text" role="alert">{error}</p>}
      <section className="card">
        <h3>Activity</h3>
        {counts.length === 0 && <p className="muted">No sessions recorded for this project. Ingest them in the Sessions view.</p>}
        {counts.length > 0 && (
          <table className="table" data-testid="provider-counts">
            <thead><tr><th>Assistant</th><th>Sessions</th><th>Prompts</th><th>Last active</th></tr></thead>
            <tbody>
              {counts.map((c) => (
                <tr key={c.provider} data-provider={c.provider}>
                  <td>{c.provider}</td><td>{c.session_count}</td><td>{c.prompt_count}</td>
                  <td title={c.last_active_at ?? ''}>{c.last_active_at ? relativeTime(c.last_active_at) : '—'}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {summary && counts.length > 0 && <ActivityChart summary={summary} />}
      </section>
      <section className="card" data-testid="skill-recommendations">
        <h3>Suggested skills <span className="muted small">· prompts repeated {SESSION_RECOMMENDATION_MIN_OCCURRENCES}+ times</span></h3>
        {recs.length === 0 && <p className="muted">Nothing repeated often enough yet.</p>}
        <ul className="plain-list">
          {recs.map((r) => (
            <li key={r.suggested_name + r.last_seen_at} className="row" data-testid="recommendation" data-name={r.suggested_name}>
              <div className="grow">
                <code>{r.suggested_name}</code> <span className="tag">×{r.occurrences}</span>
                {r.providers.map((p) => <span key={p} className="tag">{p}</span>)}
                <div className="small muted clamp">{r.prompt}</div>
              </div>
              <button onClick={() => void makeSkill(r)} disabled={created.has(r.suggested_name)}>
                {created.has(r.suggested_name) ? 'Added' : 'Make skill'}
              </button>
            </li>
          ))}
        </ul>
      </section>
      <section className="card" data-testid="recent-prompts">
        <h3>Recent prompts</h3>
        {prompts.length === 0 && <p className="muted">No prompts recorded.</p>}
        <ul className="plain-list">
          {prompts.map((p) => (
            <li key={p.id} className="prompt-row">
              <button className="link-button prompt-text" onClick={() => setOpen(open === p.id ? null : p.id)} aria-expanded={open === p.id}>
                {open === p.id ? p.content_full : p.content_preview}
              </button>
              <span className="tag">{p.provider}</span>
              <span className="muted small" title={p.created_at}>{relativeTime(p.created_at)}</span>
            </li>
          ))}
        </ul>
      </section>
      <section className="card" data-testid="cross-tool-overlap">
        <h3>Asked in more than one assistant</h3>
        {overlap.length === 0 && <p className="muted">No prompt was sent to two assistants.</p>}
        <ul className="plain-list">
          {overlap.map((o) => (
            <li key={o.content_hash} className="row">
              <span className="grow clamp">{o.representative}</span>
              {o.providers.map((p) => <span key={p} className="tag">{p}</span>)}
              <span className="tag">×{o.occurrences}</span>
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}
