// Lines of a stored text, counted as the core counts them; the diffs of the interface split texts
// with this (see lineDiff).

/** Lines as the core counts them: split on "\n", a "\r" before it dropped, no line after a final newline. */
export function versionLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  if (text.endsWith('\n')) lines.pop();
  return lines;
}
