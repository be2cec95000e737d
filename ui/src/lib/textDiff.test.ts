import { describe, expect, it } from 'vitest';
import { diffCounts, lineDiff } from './textDiff';

const render = (oldText: string, newText: string) =>
  lineDiff(oldText, newText).map((l) => `${l.kind === 'same' ? ' ' : l.kind === 'add' ? '+' : '-'}${l.text}`);

describe('lineDiff', () => {
  it('aligns inserted and removed lines instead of comparing by position', () => {
    expect(render('a\nb\nc\nd\n', 'a\nnew\nb\nc\n')).toEqual([' a', '+new', ' b', ' c', '-d']);
  });

  it('numbers each side on its own', () => {
    const lines = lineDiff('x\ny\n', 'w\nx\ny\n');
    expect(lines.map((l) => [l.oldNo, l.newNo])).toEqual([[null, 1], [1, 2], [2, 3]]);
  });

  it('ignores carriage returns before line breaks and reports the counts', () => {
    expect(render('a\r\nb\r\n', 'a\nB\n')).toEqual([' a', '-b', '+B']);
    expect(diffCounts(lineDiff('a\nb\n', 'a\nc\nd\n'))).toEqual({ additions: 2, deletions: 1 });
    expect(lineDiff('same\n', 'same\n').every((l) => l.kind === 'same')).toBe(true);
  });

  it('falls back to remove-then-add for huge texts that differ everywhere', () => {
    const big = (p: string) => Array.from({ length: 3000 }, (_, i) => `${p}${i}`).join('\n');
    const lines = lineDiff(big('a'), big('b'));
    expect(lines).toHaveLength(6000);
    expect(lines[0].kind).toBe('del');
    expect(lines[5999].kind).toBe('add');
  });
});
