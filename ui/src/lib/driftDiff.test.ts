import { describe, expect, it } from 'vitest';
import { driftRows } from './driftDiff';

const show = (prev: string, next: string) =>
  driftRows(prev, next).map((r) => `${r.changed ? '*' : ' '}${r.left ?? '∅'}|${r.right ?? '∅'}`);

describe('drift diff rows', () => {
  it.each([
    ['equal texts', 'a\nb\n', 'a\nb\n', [' a|a', ' b|b']],
    ['a changed line sits beside its new form', 'a\nb\nc\n', 'a\nB\nc\n', [' a|a', '*b|B', ' c|c']],
    ['an inserted line keeps later lines aligned', 'a\nb\nc\n', 'a\nnew\nb\nc\n', [' a|a', '*∅|new', ' b|b', ' c|c']],
    ['a removed line', 'a\nb\nc\n', 'a\nc\n', [' a|a', '*b|∅', ' c|c']],
    ['everything new', '', 'x\ny\n', ['*∅|x', '*∅|y']],
    ['everything gone', 'x\n', '', ['*x|∅']],
    ['changes at both ends', 'a\nm\nz\n', 'A\nm\nZ\n', ['*a|A', ' m|m', '*z|Z']],
  ])('%s', (_name, prev, next, rows) => {
    expect(show(prev, next)).toEqual(rows);
  });

  it('numbers each side on its own', () => {
    const rows = driftRows('a\nb\n', 'x\na\nb\n');
    expect(rows.map((r) => [r.leftNo, r.rightNo])).toEqual([[null, 1], [1, 2], [2, 3]]);
  });
});
