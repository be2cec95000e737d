// Pure pieces of the portfolio, the add-project wizard and the System view: the providers summary
// saved with a scanned project, the inclusion choices of the wizard and the groupings the views show.
import type { InventoryItem, LlmRootScanResult, ProjectScanResult } from '../ipc/portfolioTypes';

import { healthLabel } from './constants';

export { healthLabel };

/** The style class of a health score's tag: the same three bands as its label. */
export function healthClass(score: number): 'good' | 'fair' | 'poor' {
  const label = healthLabel(score);
  return label === 'Good Health' ? 'good' : label === 'Needs Improvement' ? 'fair' : 'poor';
}

/** One provider of a saved project as its card shows it. */
export interface ProviderSummary {
  id: string;
  name: string;
  count: number;
}

/** Pause between two providers appearing in the wizard's scan step. */
export const PROVIDER_REVEAL_MS = 140;
/** Pause between the saved inventory and the inclusion step. */
export const INCLUSION_DELAY_MS = 200;

/** The summaries of a scan in its provider order: provider id, provider name, artifact count. */
export function providerSummaries(scan: ProjectScanResult): ProviderSummary[] {
  return scan.providers.map((p) => ({ id: p.provider_id, name: p.provider_name, count: p.artifact_count }));
}

/** The `providersJson` text saved with a scanned project. */
export function buildProvidersJson(scan: ProjectScanResult): string {
  return JSON.stringify(providerSummaries(scan));
}

/**
 * Reads a saved providers text back. The core stores whatever text it was given, so anything that
 * is not a list of such objects yields the entries that can be read (none for malformed text).
 */
export function parseProvidersJson(text: string): ProviderSummary[] {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const out: ProviderSummary[] = [];
  for (const entry of value) {
    if (!entry || typeof entry !== 'object') continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.id !== 'string') continue;
    out.push({
      id: e.id,
      name: typeof e.name === 'string' && e.name ? e.name : e.id,
      count: typeof e.count === 'number' && Number.isFinite(e.count) ? e.count : 0,
    });
  }
  return out;
}

export type InclusionMode = 'all' | 'none' | 'pick';

export interface ProviderGroup<T> {
  provider: string;
  items: T[];
}

/** The items without repeats of the same id, first appearance kept, order kept. */
export function uniqueById<T extends { id: string }>(items: readonly T[]): T[] {
  const seen = new Set<string>();
  return items.filter((item) => !seen.has(item.id) && (seen.add(item.id), true));
}

/** Items grouped by provider, groups in order of first appearance, items in their given order. */
export function groupByProvider<T extends { provider: string }>(items: readonly T[]): ProviderGroup<T>[] {
  const groups = new Map<string, T[]>();
  for (const item of items) {
    const list = groups.get(item.provider);
    if (list) list.push(item);
    else groups.set(item.provider, [item]);
  }
  return [...groups].map(([provider, list]) => ({ provider, items: list }));
}

/** Items the scanner found only by a fallback rule (a stray .txt or .json, workflow YAML as MCP settings) score below this. */
export const FALLBACK_CONFIDENCE = 0.5;

/**
 * The ids of the items that only a fallback rule found: every scan entry for the item's file
 * (a shared file is reported once per assistant) scores below FALLBACK_CONFIDENCE.
 */
export function fallbackItemIds(scan: ProjectScanResult, items: readonly InventoryItem[]): Set<string> {
  const best = new Map<string, number>();
  for (const provider of scan.providers)
    for (const a of provider.artifacts) best.set(a.file_path, Math.max(best.get(a.file_path) ?? 0, a.confidence));
  return new Set(
    items.filter((it) => (best.get(it.abs_path) ?? FALLBACK_CONFIDENCE) < FALLBACK_CONFIDENCE).map((it) => it.id),
  );
}

/**
 * The inclusion the user chose for every item: all or none of a provider's items, or, for a
 * provider in pick mode, the item's own tick (its stored inclusion until ticked otherwise).
 * A provider without a chosen mode keeps every item as stored. Items in `loose` (found only by a
 * fallback rule) follow their own tick alone, their stored inclusion until ticked otherwise (the
 * core stores a new one excluded).
 */
export function desiredInclusion(
  items: readonly InventoryItem[],
  modes: Readonly<Record<string, InclusionMode>>,
  picks: Readonly<Record<string, boolean>>,
  loose: ReadonlySet<string> = new Set(),
): Record<string, boolean> {
  const out: Record<string, boolean> = {};
  for (const item of items) {
    const mode = modes[item.provider];
    if (loose.has(item.id)) out[item.id] = picks[item.id] ?? item.included;
    else if (mode === 'all') out[item.id] = true;
    else if (mode === 'none') out[item.id] = false;
    else if (mode === 'pick') out[item.id] = picks[item.id] ?? item.included;
    else out[item.id] = item.included;
  }
  return out;
}

/**
 * The mode each provider starts in, so that the screen first shows what is stored: "all" or
 * "none" when its items (those not in `loose`) agree, "pick" otherwise.
 */
export function storedModes(items: readonly InventoryItem[], loose: ReadonlySet<string>): Record<string, InclusionMode> {
  const seen: Record<string, { on: boolean; off: boolean }> = {};
  for (const item of items) {
    if (loose.has(item.id)) continue;
    const s = (seen[item.provider] ??= { on: false, off: false });
    if (item.included) s.on = true;
    else s.off = true;
  }
  return Object.fromEntries(
    Object.entries(seen).map(([provider, s]) => [provider, s.on && s.off ? 'pick' : s.off ? 'none' : 'all']),
  );
}

/** Only the items whose chosen inclusion differs from the stored one, in item order. */
export function inclusionChanges(
  items: readonly InventoryItem[],
  desired: Readonly<Record<string, boolean>>,
): { itemId: string; included: boolean }[] {
  const changes: { itemId: string; included: boolean }[] = [];
  for (const item of items) {
    const want = desired[item.id];
    if (want !== undefined && want !== item.included) changes.push({ itemId: item.id, included: want });
  }
  return changes;
}

/** The ids of the items that stay included, in item order. */
export function includedIds(items: readonly InventoryItem[], desired: Readonly<Record<string, boolean>>): string[] {
  return items.filter((item) => desired[item.id] ?? item.included).map((item) => item.id);
}

export interface AssistantRoots {
  providerId: string;
  providerName: string;
  roots: LlmRootScanResult[];
  artifactCount: number;
}

/** The home-folder scan grouped by assistant, assistants in order of first appearance. */
export function groupRootsByAssistant(results: readonly LlmRootScanResult[]): AssistantRoots[] {
  const groups = new Map<string, AssistantRoots>();
  for (const r of results) {
    let g = groups.get(r.provider_id);
    if (!g) {
      g = { providerId: r.provider_id, providerName: r.provider_name || r.provider_id, roots: [], artifactCount: 0 };
      groups.set(r.provider_id, g);
    }
    g.roots.push(r);
    g.artifactCount += r.artifact_count;
  }
  return [...groups.values()];
}

/** "proj" for "/work/proj/"; the path itself when it has no last name. */
export function folderName(path: string): string {
  const parts = path.split('/').filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path;
}
