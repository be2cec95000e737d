// A line diff of two texts for the update dialog: the library's text against the upstream text.
// Longest common subsequence over the lines between the common head and tail; two very long
// texts that differ throughout fall back to "all removed, all added" instead of freezing the page.
import { versionLines } from './versionDiff';

export interface DiffLine {
  kind: 'same' | 'add' | 'del';
  text: string;
  /** One-based line number in the old text, or null for an added line. */
  oldNo: number | null;
  /** One-based line number in the new text, or null for a removed line. */
  newNo: number | null;
}

const MAX_CELLS = 4_000_000;

export function lineDiff(oldText: string, newText: string): DiffLine[] {
  const a = versionLines(oldText);
  const b = versionLines(newText);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;

  const out: DiffLine[] = [];
  for (let i = 0; i < head; i++) out.push({ kind: 'same', text: a[i], oldNo: i + 1, newNo: i + 1 });

  const midA = a.slice(head, a.length - tail);
  const midB = b.slice(head, b.length - tail);
  const n = midA.length;
  const m = midB.length;
  if (n * m > MAX_CELLS) {
    midA.forEach((text, i) => out.push({ kind: 'del', text, oldNo: head + i + 1, newNo: null }));
    midB.forEach((text, j) => out.push({ kind: 'add', text, oldNo: null, newNo: head + j + 1 }));
  } else {
    // lcs[i][j]: length of the common subsequence of midA[i..] and midB[j..].
    const lcs = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
    for (let i = n - 1; i >= 0; i--)
      for (let j = m - 1; j >= 0; j--)
        lcs[i][j] = midA[i] === midB[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
    let i = 0;
    let j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && midA[i] === midB[j]) {
        out.push({ kind: 'same', text: midA[i], oldNo: head + i + 1, newNo: head + j + 1 });
        i++;
        j++;
      } else if (i < n && (j === m || lcs[i + 1][j] >= lcs[i][j + 1])) {
        out.push({ kind: 'del', text: midA[i], oldNo: head + i + 1, newNo: null });
        i++;
      } else {
        out.push({ kind: 'add', text: midB[j], oldNo: null, newNo: head + j + 1 });
        j++;
      }
    }
  }
  for (let k = tail; k > 0; k--) {
    const oldNo = a.length - k + 1;
    const newNo = b.length - k + 1;
    out.push({ kind: 'same', text: a[a.length - k], oldNo, newNo });
  }
  return out;
}

export function diffCounts(lines: DiffLine[]): { additions: number; deletions: number } {
  let additions = 0;
  let deletions = 0;
  for (const l of lines) {
    if (l.kind === 'add') additions++;
    else if (l.kind === 'del') deletions++;
  }
  return { additions, deletions };
}
