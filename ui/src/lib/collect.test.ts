import { describe, expect, it, vi } from 'vitest';
import type { CollectBatchResult, CollectItem } from '../ipc/deployTypes';
import { applyChoices, batches, collectClashes, collectInBatches, collectItemFor, deselectFailed, folderOf, progressText, sameText } from './collect';

const item = (i: number): CollectItem => ({
  file_path: `/p/f${i}.md`, name: `f${i}`, description: '', platforms: ['claude'], tags: [],
});
const items = (n: number) => Array.from({ length: n }, (_, i) => item(i));

describe('batches', () => {
  it.each([
    [0, []],
    [1, [1]],
    [25, [25]],
    [26, [25, 1]],
    [60, [25, 25, 10]],
  ])('%i items make batches of sizes %j, in order', (n, sizes) => {
    const out = batches(items(n));
    expect(out.map((b) => b.length)).toEqual(sizes);
    expect(out.flat().map((x) => x.name)).toEqual(items(n).map((x) => x.name));
  });

  it('refuses a size that would never end', () => {
    expect(() => batches([1, 2], 0)).toThrow(RangeError);
  });
});

describe('collectInBatches', () => {
  it('sends 25 at a time and counts progress after each answer', async () => {
    const sent: number[] = [];
    const send = vi.fn(async (batch: CollectItem[]): Promise<CollectBatchResult<string>> => {
      sent.push(batch.length);
      return { imported: batch.map((b) => b.name), failed: [] };
    });
    const progress: string[] = [];
    const out = await collectInBatches(items(60), send, (p) => progress.push(progressText(p)));
    expect(sent).toEqual([25, 25, 10]);
    expect(progress).toEqual(['Collected 0 of 60', 'Collected 25 of 60', 'Collected 50 of 60', 'Collected 60 of 60']);
    expect(out.imported).toHaveLength(60);
    expect(out.failed).toEqual([]);
  });

  it('gathers the per-file failures and a refused batch, and goes on after it', async () => {
    let call = 0;
    const send = async (batch: CollectItem[]): Promise<CollectBatchResult<string>> => {
      call += 1;
      if (call === 2) throw new Error('db lock: poisoned');
      return {
        imported: batch.slice(1).map((b) => b.name),
        failed: [{ name: batch[0].name, file_path: batch[0].file_path, error: 'Refused: outside any registered project' }],
      };
    };
    const out = await collectInBatches(items(55), send);
    // Batch 1: f0 failed; batch 2 (f25..f49) refused whole; batch 3: f50 failed.
    expect(out.imported).toHaveLength(24 + 4);
    expect(out.failed).toHaveLength(1 + 25 + 1);
    expect(out.failed[1]).toEqual({ name: 'f25', file_path: '/p/f25.md', error: 'db lock: poisoned' });
    expect(out.failedPaths.has('/p/f0.md')).toBe(true);
    expect(out.failedPaths.has('/p/f50.md')).toBe(true);
    expect(out.failedPaths.has('/p/f1.md')).toBe(false);

    const selected = new Set(items(55).map((i) => i.file_path));
    const left = deselectFailed(selected, out.failedPaths);
    expect(left.size).toBe(55 - 27);
    expect(left.has('/p/f0.md')).toBe(false);
    expect(left.has('/p/f51.md')).toBe(true);
  });

  it('reports nothing to do for an empty selection without calling the core', async () => {
    const send = vi.fn();
    const progress = vi.fn();
    const out = await collectInBatches([], send, progress);
    expect(send).not.toHaveBeenCalled();
    expect(progress).toHaveBeenCalledWith({ done: 0, total: 0 });
    expect(out.imported).toEqual([]);
  });
});

describe('collectItemFor', () => {
  const file = (path: string, provider: string, artifact_type: string) => ({
    path, name: path.split('/').pop()!, content: '', artifact_type, provider, size_bytes: 0,
  });
  it.each([
    [file('/p/.claude/skills/review/SKILL.md', 'claude', 'skill'), 'review', ['claude'], ['skill']],
    [file('/p/.cursor/rules/style.mdc', 'cursor', 'rule'), 'style', ['cursor'], ['rule']],
    [file('/p/.github/copilot/instructions.md', 'copilot_legacy', 'context'), 'instructions', ['copilot'], ['context']],
    [file('/p/.aider.conf.yml', 'aider', 'config'), '.aider.conf', ['aider'], ['config']],
  ])('%o becomes %s for %j tagged %j', (a, name, platforms, tags) => {
    expect(collectItemFor(a)).toEqual({ file_path: a.path, name, description: '', platforms, tags });
  });
});

describe('collecting beside what the library holds', () => {
  const item = (file_path: string, name: string): CollectItem => ({ file_path, name, description: '', platforms: [], tags: [] });
  const items = [item('/p/.claude/skills/review/SKILL.md', 'review'), item('/p/.claude/skills/lint/SKILL.md', 'lint'),
    item('/p/.cursor/rules/review.mdc', 'review')];
  const library = [{ id: 'a', name: ' Review ' }, { id: 'b', name: 'deploy' }, { id: 'c', name: 'review' }];

  it('finds every file whose name a record has, case and blanks aside', () => {
    expect(collectClashes(items, library)).toEqual([
      { file_path: '/p/.claude/skills/review/SKILL.md', name: 'review', recordIds: ['a', 'c'] },
      { file_path: '/p/.cursor/rules/review.mdc', name: 'review', recordIds: ['a', 'c'] },
    ]);
    expect(collectClashes(items, [])).toEqual([]);
  });

  it('sends a clashing file only when the user keeps both', () => {
    const clashes = collectClashes(items, library);
    const sent = applyChoices(items, { '/p/.cursor/rules/review.mdc': 'keep_both', '/p/.claude/skills/review/SKILL.md': 'skip' }, clashes);
    expect(sent.map((i) => i.file_path)).toEqual(['/p/.claude/skills/lint/SKILL.md', '/p/.cursor/rules/review.mdc']);
    expect(applyChoices(items, {}, clashes).map((i) => i.name)).toEqual(['lint']);
  });

  it.each([
    ['/p/.claude/skills/review/SKILL.md', '/p', '.claude/skills/review'],
    ['/p/CLAUDE.md', '/p/', '.'],
    ['/elsewhere/a.md', '/p', '/elsewhere'],
    ['/pq/a.md', '/p', '/pq'],
  ])('%s under %s is in %s', (path, root, folder) => {
    expect(folderOf(path, root)).toBe(folder);
  });

  it('tells the same text by whole file or body', () => {
    const record = { raw_content: '---\nname: x\n---\nBody\n', body: 'Body\n' };
    expect(sameText('---\r\nname: x\r\n---\r\nBody', record)).toBe(true);
    expect(sameText('Body', record)).toBe(true);
    expect(sameText('Other', record)).toBe(false);
    expect(sameText('  ', { raw_content: '', body: '' })).toBe(false);
  });
});
