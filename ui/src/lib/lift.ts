// Lift and shift in the interface: where each source artifact goes in the destination, the
// type-based rewrite of the found references, and taking a Smart plan apart.
import type { ArtifactContent } from '../ipc/deployTypes';
import type { LiftItem, LiftPlan, LiftTarget, ReferenceFinding } from '../ipc/liftTypes';

/** The artifact's path relative to the source folder, or null when it lies elsewhere. */
export function relativeTo(root: string, path: string): string | null {
  const base = root.endsWith('/') ? root : `${root}/`;
  return path.startsWith(base) && path.length > base.length ? path.slice(base.length) : null;
}

const escapeRe = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** One line with the source path and (outside it) the source name, as standalone words, replaced. */
export function rewriteLine(line: string, from: { name: string; path: string }, to: { name: string; path: string }): string {
  const parts = from.path ? line.split(from.path) : [line];
  const useName = from.name !== '' && from.name !== from.path;
  const nameRe = useName ? new RegExp(`(?<![\\p{L}\\p{N}_-])${escapeRe(from.name)}(?![\\p{L}\\p{N}_-])`, 'gu') : null;
  return parts.map((p) => (nameRe ? p.replace(nameRe, () => to.name) : p)).join(from.path ? to.path : '');
}

/** The artifact's text with the findings' lines rewritten; other lines stay as they are. */
export function applyFindings(
  content: string,
  findings: ReferenceFinding[],
  from: { name: string; path: string },
  to: { name: string; path: string },
): string {
  const lines = new Set(findings.map((f) => f.line));
  if (lines.size === 0) return content;
  return content
    .split('\n')
    .map((line, i) => {
      if (!lines.has(i + 1)) return line;
      const cr = line.endsWith('\r');
      const body = cr ? line.slice(0, -1) : line;
      return rewriteLine(body, from, to) + (cr ? '\r' : '');
    })
    .join('\n');
}

export interface PlanOutcome {
  selected: string[];
  rewrites: Record<string, string>;
  /** Paths the plan named that were never sent: left out. */
  ignored: string[];
  /** Chosen artifacts the core did not send, their text being too large to collect. */
  leftOut: string[];
}

/** Takes only what the plan says about artifacts that were sent. */
export function takePlan(plan: LiftPlan, sent: ArtifactContent[]): PlanOutcome {
  const known = new Set(sent.map((a) => a.path));
  const ignored = new Set<string>();
  const selected = plan.selected_artifact_paths.filter((p) => (known.has(p) ? true : (ignored.add(p), false)));
  const rewrites: Record<string, string> = {};
  for (const r of plan.rewrites) {
    if (known.has(r.artifact_path)) rewrites[r.artifact_path] = r.rewritten_content;
    else ignored.add(r.artifact_path);
  }
  return { selected: [...new Set(selected)], rewrites, ignored: [...ignored], leftOut: plan.left_out ?? [] };
}

/**
 * One entry per source file. A file that several assistants read (AGENTS.md) is collected once
 * per assistant; it is one file to carry, listed once with all its readers.
 */
export function mergeByPath(artifacts: ArtifactContent[]): { artifacts: ArtifactContent[]; readers: Record<string, string[]> } {
  const unique: ArtifactContent[] = [];
  const readers: Record<string, string[]> = {};
  for (const a of artifacts) {
    const known = readers[a.path];
    if (known) {
      if (!known.includes(a.provider)) known.push(a.provider);
      continue;
    }
    readers[a.path] = [a.provider];
    unique.push(a);
  }
  return { artifacts: unique, readers };
}

/** One planned file and what its write would meet in the destination. */
export interface PlanRow {
  rel: string;
  artifact: ArtifactContent;
  target: LiftTarget | null;
}

/** Rows that land in the same destination file, shown together: at most one of them is written. */
export interface PlanGroup {
  /** The file they land in, below the destination. */
  landsIn: string;
  rows: PlanRow[];
}

/** The planned artifacts grouped by the destination file each lands in, in the planned order. */
export function planGroups(sourceRoot: string, artifacts: ArtifactContent[], targets: LiftTarget[]): PlanGroup[] {
  const byRel = new Map(targets.map((t) => [t.rel_path, t]));
  const groups = new Map<string, PlanGroup>();
  for (const artifact of artifacts) {
    const rel = relativeTo(sourceRoot, artifact.path);
    if (rel === null) continue;
    const target = byRel.get(rel) ?? null;
    const key = target ? `group:${target.group}` : `rel:${rel}`;
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { landsIn: target?.lands_at ?? rel, rows: [] }));
    group.rows.push({ rel, artifact, target });
  }
  return [...groups.values()];
}

/** Whether a row is written unless the user ticks it off: only a new file that nothing else in its group claims. */
export function initialTicks(groups: PlanGroup[]): Record<string, boolean> {
  const ticks: Record<string, boolean> = {};
  for (const g of groups) {
    let taken = false;
    for (const row of g.rows) {
      const fresh = !!row.target && !row.target.exists && !row.target.refused && !row.artifact.content_too_large;
      ticks[row.rel] = fresh && !taken;
      taken ||= ticks[row.rel];
    }
  }
  return ticks;
}

/** The ticks after the user ticks a row on or off; ticking one row of a group unticks the others. */
export function setTick(groups: PlanGroup[], ticks: Record<string, boolean>, rel: string, on: boolean): Record<string, boolean> {
  const next = { ...ticks, [rel]: on };
  if (!on) return next;
  const group = groups.find((g) => g.rows.some((r) => r.rel === rel));
  for (const row of group?.rows ?? []) if (row.rel !== rel) next[row.rel] = false;
  return next;
}

/** The items for apply_lift: each chosen artifact at its place relative to the source folder. */
export function liftItems(sourceRoot: string, artifacts: ArtifactContent[], texts: Record<string, string>): LiftItem[] {
  const items: LiftItem[] = [];
  for (const a of artifacts) {
    const rel = relativeTo(sourceRoot, a.path);
    if (rel === null) continue;
    // A file collected without its text is passed on marked, so the core reports it instead of
    // writing an empty file in its place.
    items.push(a.content_too_large ? { rel_path: rel, content: '', content_too_large: true } : { rel_path: rel, content: texts[a.path] ?? a.content });
  }
  return items;
}
