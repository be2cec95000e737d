import { describe, expect, it } from 'vitest';
import { dailyColumns, skillFilesFromRoots, usageBars } from './sessionCharts';

describe('session charts', () => {
  it('scales bars to the largest value and keeps the order', () => {
    const bars = usageBars([
      { skill_id: 'pdf', total_invocations: 8, project_count: 2, last_invoked_at: null, projects: [] },
      { skill_id: 'git', total_invocations: 2, project_count: 1, last_invoked_at: null, projects: [] },
    ]);
    expect(bars.map((b) => [b.label, b.share])).toEqual([['pdf', 1], ['git', 0.25]]);
  });

  it('fills the days between active ones and stacks providers', () => {
    const { days, providers, max } = dailyColumns([
      { date: '2026-03-30', provider: 'claude', event_count: 2 },
      { date: '2026-04-02', provider: 'claude', event_count: 1 },
      { date: '2026-04-02', provider: 'cursor', event_count: 4 },
    ]);
    expect(days.map((d) => d.date)).toEqual(['2026-03-30', '2026-03-31', '2026-04-01', '2026-04-02']);
    expect(days[1].total).toBe(0);
    expect(days[3].segments).toEqual([{ provider: 'claude', count: 1 }, { provider: 'cursor', count: 4 }]);
    expect(providers).toEqual(['claude', 'cursor']);
    expect(max).toBe(5);
  });

  it('has no columns without activity', () => {
    expect(dailyColumns([]).days).toEqual([]);
  });

  it('maps installed skills by name, first root winning', () => {
    expect(
      skillFilesFromRoots([
        { artifacts: [{ name: 'pdf', file_path: '/a/pdf/SKILL.md', artifact_type: 'skill' }, { name: 'x', file_path: '/a/x.md', artifact_type: 'agent' }] },
        { artifacts: [{ name: 'pdf', file_path: '/b/pdf/SKILL.md', artifact_type: 'skill' }] },
      ]),
    ).toEqual({ pdf: '/a/pdf/SKILL.md' });
  });
});
