// A unified line diff of two texts for the update dialog: the library's text against the upstream
// text, from the `diff` package's line diff; two very long texts that differ throughout fall back
// to "all removed, all added" instead of freezing the page.
import { diffArrays } from 'diff';
import { versionLines } from './versionDiff';

export interface DiffLine {
  kind: 'same' | 'add' | 'del';
  text: string;
  /** One-based line number in the old text, or null for an added line. */
  oldNo: number | null;
  /** One-based line number in the new text, or null for a removed line. */
  newNo: number | null;
}

/** Beyond this many edits the texts are shown as all removed, then all added, instead of holding the page. */
const MAX_EDITS = 1500;

export function lineDiff(oldText: string, newText: string): DiffLine[] {
  const a = versionLines(oldText);
  const b = versionLines(newText);
  const out: DiffLine[] = [];
  const parts = diffArrays(a, b, { maxEditLength: MAX_EDITS, timeout: 200 });
  if (!parts) {
    a.forEach((text, i) => out.push({ kind: 'del', text, oldNo: i + 1, newNo: null }));
    b.forEach((text, j) => out.push({ kind: 'add', text, oldNo: null, newNo: j + 1 }));
    return out;
  }
  let oldNo = 1;
  let newNo = 1;
  for (const part of parts) {
    for (const text of part.value) {
      if (part.added) out.push({ kind: 'add', text, oldNo: null, newNo: newNo++ });
      else if (part.removed) out.push({ kind: 'del', text, oldNo: oldNo++, newNo: null });
      else out.push({ kind: 'same', text, oldNo: oldNo++, newNo: newNo++ });
    }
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
