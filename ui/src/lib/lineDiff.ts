// Line diffs for every comparison the interface shows (versions, upstream updates): an aligned,
// side-by-side row list from a real line diff (the `diff` package), and folding of unchanged runs.
import { diffArrays } from 'diff';
import { versionLines } from './versionDiff';

export interface AlignedRow {
  /** One-based line numbers, null where that side has no line in this row. */
  oldNo: number | null;
  newNo: number | null;
  left: string | null;
  right: string | null;
  kind: 'same' | 'change' | 'del' | 'add';
}

/**
 * Rows of the two texts side by side: equal lines beside each other, and each run of removed lines
 * paired with the run of added lines that replaced it (the longer run's rest stands alone).
 */
export function alignedRows(oldText: string, newText: string): AlignedRow[] {
  const a = versionLines(oldText);
  const b = versionLines(newText);
  const parts = diffArrays(a, b);
  const rows: AlignedRow[] = [];
  let oldNo = 1;
  let newNo = 1;
  for (let p = 0; p < parts.length; p++) {
    const part = parts[p];
    if (!part.added && !part.removed) {
      for (const line of part.value) rows.push({ oldNo: oldNo++, newNo: newNo++, left: line, right: line, kind: 'same' });
      continue;
    }
    const removed = part.removed ? part.value : [];
    const next = parts[p + 1];
    const added = part.added ? part.value : next?.added ? next.value : [];
    if (part.removed && next?.added) p++;
    const n = Math.max(removed.length, added.length);
    for (let i = 0; i < n; i++) {
      const l = i < removed.length ? removed[i] : null;
      const r = i < added.length ? added[i] : null;
      rows.push({
        oldNo: l === null ? null : oldNo++,
        newNo: r === null ? null : newNo++,
        left: l,
        right: r,
        kind: l !== null && r !== null ? 'change' : l !== null ? 'del' : 'add',
      });
    }
  }
  return rows;
}

/** Lines added and removed (a changed row counts once each way). */
export function rowCounts(rows: readonly AlignedRow[]): { additions: number; deletions: number } {
  let additions = 0;
  let deletions = 0;
  for (const r of rows) {
    if (r.kind === 'same') continue;
    if (r.right !== null) additions++;
    if (r.left !== null) deletions++;
  }
  return { additions, deletions };
}

export type FoldedBlock<T> = { kind: 'rows'; rows: T[]; from: number } | { kind: 'gap'; from: number; count: number };

/**
 * Keeps `context` unchanged rows on each side of every change and folds each longer unchanged run
 * into one gap; with no change at all the whole text is one gap.
 */
export function foldRows<T>(rows: readonly T[], changed: (row: T) => boolean, context = 3): FoldedBlock<T>[] {
  const keep = rows.map(() => false);
  rows.forEach((row, i) => {
    if (!changed(row)) return;
    for (let j = Math.max(0, i - context); j <= Math.min(rows.length - 1, i + context); j++) keep[j] = true;
  });
  const blocks: FoldedBlock<T>[] = [];
  let i = 0;
  while (i < rows.length) {
    const start = i;
    const kept = keep[i];
    while (i < rows.length && keep[i] === kept) i++;
    if (kept) blocks.push({ kind: 'rows', rows: rows.slice(start, i), from: start });
    else blocks.push({ kind: 'gap', from: start, count: i - start });
  }
  return blocks;
}

const FRONTMATTER = /^---\r?\n[\s\S]*?\r?\n---[ \t]*(?:\r?\n|$)/;

/** The text after a leading frontmatter block, or null when it has none. */
export function bodyOf(text: string): string | null {
  const m = FRONTMATTER.exec(text);
  return m ? text.slice(m[0].length).replace(/^\r?\n/, '') : null;
}

/**
 * What to compare: an auto-saved version holds the bare body while a checkpoint holds the whole
 * file; when exactly one side has frontmatter, both bodies are compared so the frontmatter does
 * not show as a change.
 */
export function comparable(oldText: string, newText: string): { oldText: string; newText: string; bodiesOnly: boolean } {
  const oldBody = bodyOf(oldText);
  const newBody = bodyOf(newText);
  if ((oldBody === null) === (newBody === null)) return { oldText, newText, bodiesOnly: false };
  return { oldText: oldBody ?? oldText, newText: newBody ?? newText, bodiesOnly: true };
}
