// Shapes for the session charts: bars of skill usage and a day-by-provider activity grid.
import type { ProjectDailyActivity, SkillUsageStat } from '../ipc/sessionTypes';

export interface Bar {
  label: string;
  value: number;
  /** 0..1 of the largest value. */
  share: number;
}

/** The most used skills as bars, largest first (the core already orders them). */
export function usageBars(stats: SkillUsageStat[], limit = 12): Bar[] {
  const top = stats.slice(0, limit);
  const max = Math.max(1, ...top.map((s) => s.total_invocations));
  return top.map((s) => ({ label: s.skill_id, value: s.total_invocations, share: s.total_invocations / max }));
}

export interface DayColumn {
  date: string;
  total: number;
  segments: { provider: string; count: number }[];
}

/** Every calendar day from the first to the last active one, empty days included. */
export function dailyColumns(activity: ProjectDailyActivity[]): { days: DayColumn[]; providers: string[]; max: number } {
  const providers: string[] = [];
  const byDay = new Map<string, Map<string, number>>();
  for (const a of activity) {
    if (!providers.includes(a.provider)) providers.push(a.provider);
    const day = byDay.get(a.date) ?? new Map<string, number>();
    day.set(a.provider, (day.get(a.provider) ?? 0) + a.event_count);
    byDay.set(a.date, day);
  }
  const dates = [...byDay.keys()].sort();
  if (dates.length === 0) return { days: [], providers, max: 0 };
  const days: DayColumn[] = [];
  const end = Date.parse(`${dates[dates.length - 1]}T00:00:00Z`);
  for (let t = Date.parse(`${dates[0]}T00:00:00Z`); t <= end; t += 86_400_000) {
    const date = new Date(t).toISOString().slice(0, 10);
    const day = byDay.get(date);
    const segments = providers.map((p) => ({ provider: p, count: day?.get(p) ?? 0 })).filter((s) => s.count > 0);
    days.push({ date, total: segments.reduce((n, s) => n + s.count, 0), segments });
  }
  return { days, providers, max: Math.max(1, ...days.map((d) => d.total)) };
}

/** Installed skills by name, from the scan of the assistants' home folders. */
export function skillFilesFromRoots(roots: { artifacts: { name: string; file_path: string; artifact_type: string }[] }[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const r of roots) for (const a of r.artifacts) if (a.artifact_type === 'skill' && !(a.name in out)) out[a.name] = a.file_path;
  return out;
}
