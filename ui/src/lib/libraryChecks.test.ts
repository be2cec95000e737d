import { describe, expect, it } from 'vitest';
import type { LintResult } from '../ipc/auditTypes';
import { lintBadgeView, lintSummary, lintTally, riskTone } from './libraryChecks';

const warn = (rule: string): LintResult => ({ level: 'warning', rule, message: rule, line: null });
const info = (rule: string): LintResult => ({ level: 'info', rule, message: rule, line: null });

describe('lintTally', () => {
  it('counts warnings and notes', () => {
    expect(lintTally(undefined)).toEqual({ warnings: 0, infos: 0 });
    expect(lintTally([warn('missing-triggers'), info('too-long'), warn('duplicate-trigger')])).toEqual({
      warnings: 2,
      infos: 1,
    });
  });
});

describe('lintSummary', () => {
  const map = {
    a: [warn('missing-triggers'), info('default-version')],
    b: [info('default-version')],
    c: [],
    gone: [warn('missing-platforms')],
  };
  it('sums records, levels and rules, most frequent first', () => {
    expect(lintSummary(map)).toEqual({
      records: 3,
      warnings: 2,
      infos: 2,
      rules: [['default-version', 2], ['missing-platforms', 1], ['missing-triggers', 1]],
    });
  });
  it('leaves out records the library no longer holds', () => {
    expect(lintSummary(map, new Set(['a', 'b', 'c'])).records).toBe(2);
    expect(lintSummary({}).rules).toEqual([]);
  });
});

describe('riskTone', () => {
  it.each([['safe', 'ok'], ['low', 'note'], ['medium', 'warn'], ['high', 'bad'], ['critical', 'bad']] as const)(
    '%s reads as %s',
    (level, tone) => expect(riskTone(level)).toBe(tone),
  );
});

describe('the lint mark in the list', () => {
  const r = (level: 'warning' | 'info', rule: string): LintResult => ({ level, rule, message: rule, line: null });
  it.each([
    [[], null, 0],
    [[r('warning', 'missing-triggers'), r('info', 'default-version')], 'note', 0],
    [[r('info', 'too-long')], 'note', 0],
    [[r('warning', 'missing-description'), r('warning', 'missing-triggers')], 'count', 1],
    [[r('warning', 'missing-platforms'), r('warning', 'duplicate-trigger')], 'count', 2],
  ] as const)('%j is marked %s', (results, kind, count) => {
    const view = lintBadgeView(results as unknown as LintResult[]);
    expect(view.kind).toBe(kind);
    expect(view.count).toBe(count);
  });
  it('explains itself on hover', () => {
    const view = lintBadgeView([r('warning', 'missing-description'), r('warning', 'missing-triggers')]);
    expect(view.title).toMatch(/^Lint: 1 warning worth fixing/);
    expect(view.title).toContain('• missing-triggers (no action needed)');
  });
});
