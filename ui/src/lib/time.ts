// Relative times and the freshness of library records.
const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

function parse(time: string | Date): number {
  return time instanceof Date ? time.getTime() : Date.parse(time);
}

/**
 * "just now" under a minute, then whole minutes, hours and days ("5 min ago", "3 h ago", "2 d ago").
 * Unreadable times give an empty text; times in the future read "just now".
 */
export function relativeTime(time: string | Date, now: Date = new Date()): string {
  const at = parse(time);
  if (Number.isNaN(at)) return '';
  const elapsed = now.getTime() - at;
  if (elapsed < MINUTE) return 'just now';
  if (elapsed < HOUR) return `${Math.floor(elapsed / MINUTE)} min ago`;
  if (elapsed < DAY) return `${Math.floor(elapsed / HOUR)} h ago`;
  return `${Math.floor(elapsed / DAY)} d ago`;
}

export type Freshness = 'fresh' | 'aging' | 'stale';

/** "fresh" up to 14 days after the last update, "stale" from 90 days, "aging" between. */
export function freshness(updatedAt: string | Date, now: Date = new Date()): Freshness {
  const at = parse(updatedAt);
  if (Number.isNaN(at)) return 'stale';
  const days = (now.getTime() - at) / DAY;
  if (days <= 14) return 'fresh';
  if (days >= 90) return 'stale';
  return 'aging';
}
