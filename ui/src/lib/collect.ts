// Bringing project files into the library: the items sent for each file, and the batched run that
// sends them 25 at a time, reports how far it got and says which files failed so the caller can
// deselect them.
import type { ArtifactContent, CollectBatchResult, CollectFailure, CollectItem } from '../ipc/deployTypes';
import { COLLECT_BATCH_SIZE } from './constants';

/** Splits `items` into consecutive runs of at most `size`, keeping their order. */
export function batches<T>(items: readonly T[], size: number = COLLECT_BATCH_SIZE): T[][] {
  if (!Number.isInteger(size) || size < 1) throw new RangeError(`batch size must be a positive integer, not ${size}`);
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

export interface CollectProgress {
  /** Items whose batch has been answered (imported or failed). */
  done: number;
  total: number;
}

export interface CollectOutcome<S> {
  imported: S[];
  failed: CollectFailure[];
  /** The file paths of every failed item, for deselecting them. */
  failedPaths: Set<string>;
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/**
 * Sends `items` in batches of 25, one batch after the other, and calls `onProgress` before the
 * first batch and after each answer. A batch the core refuses as a whole (for example when the
 * registered projects cannot be read) counts every one of its items as failed with that text, and
 * the run goes on with the next batch.
 */
export async function collectInBatches<S>(
  items: readonly CollectItem[],
  send: (batch: CollectItem[]) => Promise<CollectBatchResult<S>>,
  onProgress?: (progress: CollectProgress) => void,
  size: number = COLLECT_BATCH_SIZE,
): Promise<CollectOutcome<S>> {
  const total = items.length;
  const imported: S[] = [];
  const failed: CollectFailure[] = [];
  let done = 0;
  onProgress?.({ done, total });
  for (const batch of batches(items, size)) {
    try {
      const result = await send(batch);
      imported.push(...(result?.imported ?? []));
      failed.push(...(result?.failed ?? []));
    } catch (e) {
      const text = errorText(e);
      for (const item of batch) failed.push({ name: item.name, file_path: item.file_path, error: text });
    }
    done += batch.length;
    onProgress?.({ done, total });
  }
  return { imported, failed, failedPaths: new Set(failed.map((f) => f.file_path)) };
}

/** The selection without the failed files. */
export function deselectFailed(selected: ReadonlySet<string>, failedPaths: ReadonlySet<string>): Set<string> {
  return new Set([...selected].filter((path) => !failedPaths.has(path)));
}

/** "Collected 25 of 60" while running; the caller shows it as the progress count. */
export function progressText(p: CollectProgress): string {
  return `Collected ${p.done} of ${p.total}`;
}

/** The provider id without the suffix that marks a provider's old location. */
export function baseProvider(provider: string): string {
  return provider.endsWith('_legacy') ? provider.slice(0, -'_legacy'.length) : provider;
}

/**
 * The library record proposed for one project file: named after the file (a folder's SKILL.md or
 * AGENT.md after its folder), for the file's assistant, tagged with the file's kind so the core
 * files it under that kind.
 */
export function collectItemFor(a: ArtifactContent): CollectItem {
  const parts = a.path.split('/').filter(Boolean);
  const file = parts[parts.length - 1] ?? a.name;
  const entry = /^(SKILL|AGENT|index|README)\.md$/i.test(file) && parts.length > 1;
  const base = entry ? parts[parts.length - 2] : file.replace(/\.[^.]+$/, '') || file;
  const provider = baseProvider(a.provider);
  return {
    file_path: a.path,
    name: base,
    description: '',
    platforms: provider && provider !== 'unknown' ? [provider] : [],
    tags: a.artifact_type ? [a.artifact_type] : [],
  };
}

/** The folder of `path` relative to the listed project folder `root` ("." for the root itself). */
export function folderOf(path: string, root: string): string {
  const dir = path.slice(0, Math.max(0, path.lastIndexOf('/')));
  const base = root.replace(/\/+$/, '');
  if (base && (dir === base || dir.startsWith(`${base}/`))) return dir === base ? '.' : dir.slice(base.length + 1);
  return dir || '/';
}

export type CollectChoice = 'skip' | 'keep_both';

/** A file about to be collected whose proposed name a library record already has. */
export interface CollectClash {
  file_path: string;
  name: string;
  /** The library records of that name, case and surrounding blanks ignored. */
  recordIds: string[];
}

const nameKey = (name: string) => name.trim().toLowerCase();

/** The items whose proposed name is already taken in the library, in item order. */
export function collectClashes(items: readonly CollectItem[], library: readonly { id: string; name: string }[]): CollectClash[] {
  const byName = new Map<string, string[]>();
  for (const s of library) {
    const key = nameKey(s.name);
    byName.set(key, [...(byName.get(key) ?? []), s.id]);
  }
  return items.flatMap((item) => {
    const ids = byName.get(nameKey(item.name));
    return ids ? [{ file_path: item.file_path, name: item.name, recordIds: ids }] : [];
  });
}

/** The items left to send once each clash has its choice (a clash without one is skipped). */
export function applyChoices(
  items: readonly CollectItem[],
  choices: Readonly<Record<string, CollectChoice>>,
  clashes: readonly CollectClash[],
): CollectItem[] {
  const clashing = new Set(clashes.map((c) => c.file_path));
  return items.filter((item) => !clashing.has(item.file_path) || choices[item.file_path] === 'keep_both');
}

/** Whether a file's text is what a record already holds: its whole file text or its body, line ends and outer blanks aside. */
export function sameText(fileText: string, record: { raw_content: string; body: string }): boolean {
  const norm = (t: string) => t.replace(/\r\n/g, '\n').trim();
  const text = norm(fileText);
  return text.length > 0 && (text === norm(record.raw_content) || text === norm(record.body));
}
