import { describe, expect, it } from 'vitest';
import type { LintResult } from '../ipc/auditTypes';
import { lintSummary, lintTally, riskTone } from './libraryChecks';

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
