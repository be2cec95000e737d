import { describe, expect, it } from 'vitest';
import { alignedRows, bodyOf, comparable, foldRows, rowCounts } from './lineDiff';

const kinds = (oldText: string, newText: string) => alignedRows(oldText, newText).map((r) => r.kind);

describe('aligned line diff', () => {
  it('keeps equal lines beside each other after an inserted line', () => {
    const rows = alignedRows('a\nb\nc\n', 'a\nnew\nb\nc\n');
    expect(rows.map((r) => [r.oldNo, r.newNo, r.kind])).toEqual([[1, 1, 'same'], [null, 2, 'add'], [2, 3, 'same'], [3, 4, 'same']]);
  });

  it.each([
    ['same texts', 'a\nb\n', 'a\nb\n', ['same', 'same']],
    ['a replaced line', 'a\nb\nc\n', 'a\nB\nc\n', ['same', 'change', 'same']],
    ['a removed line', 'a\nb\nc\n', 'a\nc\n', ['same', 'del', 'same']],
    ['two replaced by one', 'a\nx\ny\nc\n', 'a\nz\nc\n', ['same', 'change', 'del', 'same']],
    ['from nothing', '', 'a\nb\n', ['add', 'add']],
    ['line ends aside', 'a\r\nb\r\n', 'a\nb\n', ['same', 'same']],
  ])('%s', (_name, oldText, newText, expected) => {
    expect(kinds(oldText, newText)).toEqual(expected);
  });

  it('counts additions and deletions', () => {
    expect(rowCounts(alignedRows('a\nx\ny\nc\n', 'a\nz\nc\nd\n'))).toEqual({ additions: 2, deletions: 2 });
  });
});

describe('folding unchanged runs', () => {
  const changed = (n: number) => n < 0;
  it('keeps three lines of context and folds the rest', () => {
    const rows = [1, 2, 3, 4, 5, 6, 7, -8, 9, 10, 11, 12, 13, 14];
    const blocks = foldRows(rows, changed);
    expect(blocks.map((b) => (b.kind === 'gap' ? `gap ${b.count}` : b.rows.join(',')))).toEqual(['gap 4', '5,6,7,-8,9,10,11', 'gap 3']);
  });
  it('folds everything when nothing changed, and nothing when all changed', () => {
    expect(foldRows([1, 2, 3], changed)).toEqual([{ kind: 'gap', from: 0, count: 3 }]);
    expect(foldRows([-1, -2], changed)).toEqual([{ kind: 'rows', rows: [-1, -2], from: 0 }]);
  });
});

describe('comparing like with like', () => {
  const file = '---\nname: review\ndescription: Review a change\n---\n\n# Review\nRead the diff.\n';
  it('takes the body after frontmatter', () => {
    expect(bodyOf(file)).toBe('# Review\nRead the diff.\n');
    expect(bodyOf('# Review\n')).toBeNull();
  });
  it('compares bodies when only one side is a whole file', () => {
    const c = comparable('# Review\nRead the diff.\n', file);
    expect(c).toEqual({ oldText: '# Review\nRead the diff.\n', newText: '# Review\nRead the diff.\n', bodiesOnly: true });
    expect(comparable(file, file).bodiesOnly).toBe(false);
    expect(comparable('a', 'b').bodiesOnly).toBe(false);
  });
});
