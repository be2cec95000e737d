import { describe, expect, it } from 'vitest';
import type { CommitNode, CommitType } from '../ipc/gitTypes';
import { buildFilter, chartBuckets, choosePeriod, EMPTY_FORM } from './gitTimeline';

const commit = (date: string, commit_type: CommitType): CommitNode => ({
  hash: date + commit_type, short_hash: 'abc1234', message: 'm', body: null, author_name: 'a', author_email: 'a@x',
  date, commit_type, scope: null, is_breaking: false, branch: null, refs: [],
});

describe('buildFilter', () => {
  it('sends nothing for an empty form and whole days for dates', () => {
    expect(buildFilter(EMPTY_FORM)).toBeNull();
    expect(buildFilter({ ...EMPTY_FORM, search: '  ' })).toBeNull();
    expect(buildFilter({ types: ['fix', 'feat'], author: 'Ann | Lee', search: ' crash ', from: '2024-01-01', to: '2024-01-31', branch: 'dev' }))
      .toEqual({ commit_types: ['fix', 'feat'], authors: ['Ann | Lee'], search: 'crash', date_from: '2024-01-01 00:00:00', date_to: '2024-01-31 23:59:59', branch: 'dev' });
  });
});

describe('chartBuckets', () => {
  it('counts per day and type in the commit’s own calendar day, empty days included', () => {
    const { period, buckets } = chartBuckets([
      commit('2024-03-03T23:30:00-05:00', 'fix'), // still the 3rd where it was made
      commit('2024-03-01T10:00:00+00:00', 'feat'),
      commit('2024-03-01T11:00:00+00:00', 'feat'),
    ]);
    expect(period).toBe('day');
    expect(buckets.map((b) => [b.key, b.total])).toEqual([['2024-03-01', 2], ['2024-03-02', 0], ['2024-03-03', 1]]);
    expect(buckets[0].counts.feat).toBe(2);
    expect(buckets[2].counts.fix).toBe(1);
  });
  it('moves to weeks, months and years as the span grows', () => {
    const day = 86_400_000;
    expect(choosePeriod(0, 39 * day)).toBe('day');
    expect(choosePeriod(0, 200 * day)).toBe('week');
    expect(choosePeriod(0, 600 * day)).toBe('month');
    expect(choosePeriod(0, 4000 * day)).toBe('year');
    const { period, buckets } = chartBuckets([commit('2023-12-31T10:00:00Z', 'docs'), commit('2024-06-03T10:00:00Z', 'other')]);
    expect(period).toBe('week');
    expect(buckets[0].key).toBe('2023-12-25'); // a Monday
    expect(buckets.reduce((n, b) => n + b.total, 0)).toBe(2);
  });
  it('has no bars without commits', () => {
    expect(chartBuckets([]).buckets).toEqual([]);
  });
});
