// Side-by-side rows for a drift diff: the accepted text on the left, the text found on disk on
// the right, aligned line by line on their longest common subsequence so an inserted line
// does not push every later line out of step.
import { versionLines } from './versionDiff';

export interface DriftRow {
  /** One-based line number on each side, or null where that side has no line. */
  leftNo: number | null;
  rightNo: number | null;
  left: string | null;
  right: string | null;
  changed: boolean;
}

/** Above this many cells the middle part is paired by position instead of aligned. */
const ALIGN_LIMIT = 4_000_000;

type Op = { kind: 'same' | 'del' | 'add'; a?: number; b?: number };

function alignMiddle(a: string[], b: string[], aStart: number, aEnd: number, bStart: number, bEnd: number): Op[] {
  const n = aEnd - aStart;
  const m = bEnd - bStart;
  if (n * m > ALIGN_LIMIT) {
    const ops: Op[] = [];
    for (let i = 0; i < n; i++) ops.push({ kind: 'del', a: aStart + i });
    for (let j = 0; j < m; j++) ops.push({ kind: 'add', b: bStart + j });
    return ops;
  }
  // lcs[i][j]: common length of a[i..] and b[j..] (flattened).
  const width = m + 1;
  const lcs = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      lcs[i * width + j] = a[aStart + i] === b[bStart + j]
        ? lcs[(i + 1) * width + j + 1] + 1
        : Math.max(lcs[(i + 1) * width + j], lcs[i * width + j + 1]);
    }
  }
  const ops: Op[] = [];
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[aStart + i] === b[bStart + j]) {
      ops.push({ kind: 'same', a: aStart + i, b: bStart + j });
      i++;
      j++;
    } else if (j < m && (i === n || lcs[i * width + j + 1] >= lcs[(i + 1) * width + j])) {
      ops.push({ kind: 'add', b: bStart + j });
      j++;
    } else {
      ops.push({ kind: 'del', a: aStart + i });
      i++;
    }
  }
  return ops;
}

/** Pairs each run of removed lines with the added lines that follow it, so a changed line sits beside its new form. */
function toRows(ops: Op[], a: string[], b: string[]): DriftRow[] {
  const rows: DriftRow[] = [];
  let k = 0;
  while (k < ops.length) {
    const op = ops[k];
    if (op.kind === 'same') {
      rows.push({ leftNo: op.a! + 1, rightNo: op.b! + 1, left: a[op.a!], right: b[op.b!], changed: false });
      k++;
      continue;
    }
    const dels: number[] = [];
    const adds: number[] = [];
    while (k < ops.length && ops[k].kind !== 'same') {
      if (ops[k].kind === 'del') dels.push(ops[k].a!);
      else adds.push(ops[k].b!);
      k++;
    }
    for (let r = 0; r < Math.max(dels.length, adds.length); r++) {
      const da = dels[r];
      const db = adds[r];
      rows.push({
        leftNo: da === undefined ? null : da + 1,
        rightNo: db === undefined ? null : db + 1,
        left: da === undefined ? null : a[da],
        right: db === undefined ? null : b[db],
        changed: true,
      });
    }
  }
  return rows;
}

export function driftRows(prevText: string, newText: string): DriftRow[] {
  const a = versionLines(prevText);
  const b = versionLines(newText);
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA--;
    endB--;
  }
  const ops: Op[] = [];
  for (let i = 0; i < start; i++) ops.push({ kind: 'same', a: i, b: i });
  ops.push(...alignMiddle(a, b, start, endA, start, endB));
  for (let i = 0; i < a.length - endA; i++) ops.push({ kind: 'same', a: endA + i, b: endB + i });
  return toRows(ops, a, b);
}
