// The timeline tab's pure helpers: the filter sent to the core, and commits counted per period
// and type for the chart.
import { COMMIT_TYPES, type CommitNode, type CommitType, type TimelineFilter } from '../ipc/gitTypes';

export const TIMELINE_LIMIT = 200;
export const DEFAULT_CHANGELOG_VERSION = 'v1.0.0';
export const VERSION_BASE = '0.0.0';

export interface FilterForm {
  types: CommitType[];
  author: string;
  search: string;
  from: string; // yyyy-mm-dd from a date field, or empty
  to: string;
  branch: string;
}

export const EMPTY_FORM: FilterForm = { types: [], author: '', search: '', from: '', to: '', branch: '' };

/** The filter for the core, or null when nothing is filtered. Dates cover whole days. */
export function buildFilter(form: FilterForm): TimelineFilter | null {
  const filter: TimelineFilter = {};
  if (form.types.length) filter.commit_types = [...form.types];
  if (form.author) filter.authors = [form.author];
  const search = form.search.trim();
  if (search) filter.search = search;
  if (form.from) filter.date_from = `${form.from} 00:00:00`;
  if (form.to) filter.date_to = `${form.to} 23:59:59`;
  if (form.branch) filter.branch = form.branch;
  return Object.keys(filter).length ? filter : null;
}

export type Period = 'day' | 'week' | 'month' | 'year';

export interface Bucket {
  key: string;
  label: string;
  counts: Record<CommitType, number>;
  total: number;
}

const DAY_MS = 86_400_000;

// The calendar date as the commit printed it (the author's own day), as a UTC midnight.
function dayOf(date: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (!m) return null;
  return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
}

function periodStart(day: number, period: Period): number {
  const d = new Date(day);
  switch (period) {
    case 'day': return day;
    case 'week': return day - ((d.getUTCDay() + 6) % 7) * DAY_MS; // Monday
    case 'month': return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1);
    case 'year': return Date.UTC(d.getUTCFullYear(), 0, 1);
  }
}

function nextPeriod(start: number, period: Period): number {
  const d = new Date(start);
  switch (period) {
    case 'day': return start + DAY_MS;
    case 'week': return start + 7 * DAY_MS;
    case 'month': return Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 1);
    case 'year': return Date.UTC(d.getUTCFullYear() + 1, 0, 1);
  }
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function periodLabel(start: number, period: Period): string {
  const d = new Date(start);
  const day = `${d.getUTCDate()} ${MONTHS[d.getUTCMonth()]}`;
  switch (period) {
    case 'day': return day;
    case 'week': return `wk ${day}`;
    case 'month': return `${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()}`;
    case 'year': return String(d.getUTCFullYear());
  }
}

/** The finest period that keeps the chart within `maxBars` bars over the span given. */
export function choosePeriod(first: number, last: number, maxBars = 40): Period {
  const days = (last - first) / DAY_MS + 1;
  if (days <= maxBars) return 'day';
  if (days / 7 <= maxBars) return 'week';
  if (days / 30.44 <= maxBars) return 'month';
  return 'year';
}

function emptyCounts(): Record<CommitType, number> {
  return Object.fromEntries(COMMIT_TYPES.map((t) => [t, 0])) as Record<CommitType, number>;
}

/** Commits per period and type, oldest period first, empty periods included. */
export function chartBuckets(commits: CommitNode[], maxBars = 40): { period: Period; buckets: Bucket[] } {
  const days = commits.map((c) => dayOf(c.date)).filter((d): d is number => d !== null);
  if (days.length === 0) return { period: 'day', buckets: [] };
  const first = Math.min(...days);
  const last = Math.max(...days);
  const period = choosePeriod(first, last, maxBars);
  const buckets: Bucket[] = [];
  const index = new Map<number, Bucket>();
  for (let start = periodStart(first, period); start <= last; start = nextPeriod(start, period)) {
    const bucket = { key: new Date(start).toISOString().slice(0, 10), label: periodLabel(start, period), counts: emptyCounts(), total: 0 };
    buckets.push(bucket);
    index.set(start, bucket);
  }
  for (const c of commits) {
    const day = dayOf(c.date);
    if (day === null) continue;
    const bucket = index.get(periodStart(day, period));
    if (!bucket) continue;
    bucket.counts[c.commit_type] += 1;
    bucket.total += 1;
  }
  return { period, buckets };
}
