// Side-by-side rows for a drift diff: the accepted text on the left, the text found on disk on
// the right, aligned by the shared line diff so an inserted line does not push every later line
// out of step.
import { alignedRows } from './lineDiff';

export interface DriftRow {
  /** One-based line number on each side, or null where that side has no line. */
  leftNo: number | null;
  rightNo: number | null;
  left: string | null;
  right: string | null;
  changed: boolean;
}

export function driftRows(prevText: string, newText: string): DriftRow[] {
  return alignedRows(prevText, newText).map((r) => ({
    leftNo: r.oldNo,
    rightNo: r.newNo,
    left: r.left,
    right: r.right,
    changed: r.kind !== 'same',
  }));
}
