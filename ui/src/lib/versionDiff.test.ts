import { describe, expect, it } from 'vitest';
import type { DiffResult } from '../ipc/types';
import { foldUnchanged, sideBySideRows, versionLines, type DiffRow } from './versionDiff';

// The core's hunks for two texts compared position by position, written out by hand per case.
const hunk = (i: number, oldLine: string, newLine: string) => ({
  old_start: i, old_lines: 1, new_start: i, new_lines: 1, lines: [`- ${oldLine}`, `+ ${newLine}`],
});

describe('lines of a version', () => {
  it.each([
    ['', []],
    ['a', ['a']],
    ['a\n', ['a']],
    ['a\nb', ['a', 'b']],
    ['a\r\nb\r\n', ['a', 'b']],
    ['a\n\n', ['a', '']],
    ['\n', ['']],
  ])('%j splits into %j', (text, lines) => {
    expect(versionLines(text)).toEqual(lines);
  });
});

describe('side-by-side rows', () => {
  const row = (index: number, left: string | null, right: string | null, changed: boolean): DiffRow => ({
    index, left, right, changed,
  });

  it.each<[string, string, string, DiffResult, DiffRow[]]>([
    ['identical texts', 'A\nB\n', 'A\nB\n', { additions: 0, deletions: 0, hunks: [] },
      [row(0, 'A', 'A', false), row(1, 'B', 'B', false)]],
    ['a line added at the end', 'A\nB', 'A\nB\nC', { additions: 1, deletions: 0, hunks: [hunk(2, '', 'C')] },
      [row(0, 'A', 'A', false), row(1, 'B', 'B', false), row(2, null, 'C', true)]],
    ['a line removed in the middle', 'A\nB\nC', 'A\nC',
      { additions: 1, deletions: 2, hunks: [hunk(1, 'B', 'C'), hunk(2, 'C', '')] },
      [row(0, 'A', 'A', false), row(1, 'B', 'C', true), row(2, 'C', null, true)]],
    ['an emptied line stays a line', 'A\nB', 'A\n\n', { additions: 1, deletions: 1, hunks: [hunk(1, 'B', '')] },
      [row(0, 'A', 'A', false), row(1, 'B', '', true)]],
    ['CRLF against LF', 'A\r\nB\r\n', 'A\nB', { additions: 0, deletions: 0, hunks: [] },
      [row(0, 'A', 'A', false), row(1, 'B', 'B', false)]],
    ['everything new', '', 'X\nY', { additions: 2, deletions: 0, hunks: [hunk(0, '', 'X'), hunk(1, '', 'Y')] },
      [row(0, null, 'X', true), row(1, null, 'Y', true)]],
  ])('%s', (_name, oldText, newText, diff, rows) => {
    expect(sideBySideRows(oldText, newText, diff)).toEqual(rows);
  });

  it('shows the compared texts of a hunk, and a Markdown table unharmed', () => {
    const oldText = '| a | b |\n|---|---|\n| 1 | 2 |';
    const newText = '| a | b |\n|---|---|\n| 1 | 3 |';
    const rows = sideBySideRows(oldText, newText, { additions: 1, deletions: 1, hunks: [hunk(2, '| 1 | 2 |', '| 1 | 3 |')] });
    expect(rows[1]).toEqual(row(1, '|---|---|', '|---|---|', false));
    expect(rows[2]).toEqual(row(2, '| 1 | 2 |', '| 1 | 3 |', true));
  });
});

describe('folding unchanged rows', () => {
  const rows = (changedAt: number[], count: number): DiffRow[] =>
    Array.from({ length: count }, (_, i) => ({ index: i, left: `l${i}`, right: `r${i}`, changed: changedAt.includes(i) }));
  const shape = (changedAt: number[], count: number, context: number) =>
    foldUnchanged(rows(changedAt, count), context).map((b) =>
      b.kind === 'gap' ? `gap ${b.from}+${b.count}` : `rows ${b.rows[0].index}-${b.rows[b.rows.length - 1].index}`);

  it.each<[string, number[], number, number, string[]]>([
    ['no change folds everything', [], 10, 3, ['gap 0+10']],
    ['a change in the middle keeps its context', [10], 21, 3, ['gap 0+7', 'rows 7-13', 'gap 14+7']],
    ['context is cut at the edges', [0, 20], 21, 2, ['rows 0-2', 'gap 3+15', 'rows 18-20']],
    ['close changes share one block', [5, 9], 20, 2, ['gap 0+3', 'rows 3-11', 'gap 12+8']],
    ['no context', [4], 8, 0, ['gap 0+4', 'rows 4-4', 'gap 5+3']],
    ['nothing to show', [], 0, 3, []],
  ])('%s', (_name, changedAt, count, context, blocks) => {
    expect(shape(changedAt, count, context)).toEqual(blocks);
  });
});
