// Side-by-side layout of a version diff. The core compares two versions line by line at the same
// position (no alignment), so line i of the older version always sits beside line i of the newer one;
// the core's hunks say which positions changed, and the versions' texts supply the unchanged lines.
import type { DiffResult } from '../ipc/types';

/** Lines as the core counts them: split on "\n", a "\r" before it dropped, no line after a final newline. */
export function versionLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  if (text.endsWith('\n')) lines.pop();
  return lines;
}

export interface DiffRow {
  /** Zero-based line index, the same on both sides. */
  index: number;
  /** The older version's line, or null when it has no line there. */
  left: string | null;
  /** The newer version's line, or null when it has no line there. */
  right: string | null;
  changed: boolean;
}

function hunkText(line: string | undefined, marker: '- ' | '+ '): string | undefined {
  return line !== undefined && line.startsWith(marker) ? line.slice(marker.length) : undefined;
}

/**
 * One row per line position up to the longer version. A position is changed when the core reported
 * a hunk there; the changed texts are taken from the hunk itself so the view shows what the core
 * compared, even if a text passed here differs in line ends.
 */
export function sideBySideRows(oldText: string, newText: string, diff: DiffResult): DiffRow[] {
  const left = versionLines(oldText);
  const right = versionLines(newText);
  const hunks = new Map(diff.hunks.map((h) => [h.old_start, h]));
  const count = Math.max(left.length, right.length);
  const rows: DiffRow[] = [];
  for (let index = 0; index < count; index++) {
    const hunk = hunks.get(index);
    const l = index < left.length ? (hunkText(hunk?.lines[0], '- ') ?? left[index]) : null;
    const r = index < right.length ? (hunkText(hunk?.lines[1], '+ ') ?? right[index]) : null;
    rows.push({ index, left: l, right: r, changed: hunk !== undefined });
  }
  return rows;
}

export type DiffBlock = { kind: 'rows'; rows: DiffRow[] } | { kind: 'gap'; from: number; count: number };

/**
 * Keeps `context` unchanged rows around each change and folds longer unchanged runs into gaps.
 * With no change at all, everything folds into one gap.
 */
export function foldUnchanged(rows: DiffRow[], context = 3): DiffBlock[] {
  const keep = rows.map(() => false);
  rows.forEach((row, i) => {
    if (!row.changed) return;
    for (let j = Math.max(0, i - context); j <= Math.min(rows.length - 1, i + context); j++) keep[j] = true;
  });
  const blocks: DiffBlock[] = [];
  let i = 0;
  while (i < rows.length) {
    const start = i;
    const kept = keep[i];
    while (i < rows.length && keep[i] === kept) i++;
    if (kept) blocks.push({ kind: 'rows', rows: rows.slice(start, i) });
    else blocks.push({ kind: 'gap', from: start, count: i - start });
  }
  return blocks;
}
