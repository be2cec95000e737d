import { describe, expect, it } from 'vitest';
import { freshness, relativeTime } from './time';

const NOW = new Date('2026-03-10T12:00:00Z');
const ago = (ms: number) => new Date(NOW.getTime() - ms).toISOString();
const S = 1000;
const M = 60 * S;
const H = 60 * M;
const D = 24 * H;

describe('relative times', () => {
  it.each([
    [0, 'just now'],
    [59 * S, 'just now'],
    [60 * S, '1 min ago'],
    [59 * M + 59 * S, '59 min ago'],
    [H, '1 h ago'],
    [23 * H + 59 * M, '23 h ago'],
    [D, '1 d ago'],
    [45 * D + 3 * H, '45 d ago'],
    [-5 * M, 'just now'],
  ])('%i ms ago reads %j', (ms, text) => {
    expect(relativeTime(ago(ms), NOW)).toBe(text);
  });

  it('reads a time with an offset as the same instant', () => {
    expect(relativeTime('2026-03-10T13:30:00+02:00', NOW)).toBe('30 min ago');
  });

  it('gives an empty text for an unreadable time', () => {
    expect(relativeTime('not a time', NOW)).toBe('');
  });
});

describe('freshness of a record', () => {
  it.each([
    [0, 'fresh'],
    [14 * D, 'fresh'],
    [14 * D + H, 'aging'],
    [89 * D, 'aging'],
    [90 * D, 'stale'],
    [400 * D, 'stale'],
  ])('%i ms after the last update is %s', (ms, label) => {
    expect(freshness(ago(ms), NOW)).toBe(label);
  });
});
