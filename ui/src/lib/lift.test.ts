import { describe, expect, it } from 'vitest';
import type { ArtifactContent } from '../ipc/deployTypes';
import type { LiftTarget } from '../ipc/liftTypes';
import { applyFindings, initialTicks, liftItems, mergeByPath, planGroups, relativeTo, rewriteLine, setTick, takePlan } from './lift';

const from = { name: 'web', path: '/src/web' };
const to = { name: 'shop', path: '/dst/shop' };
const art = (path: string, content = '') => ({ path, name: '', content, artifact_type: 'skill', provider: 'claude', size_bytes: 0 });

describe('lift helpers', () => {
  it('rewrites paths and standalone names only', () => {
    const cases: [string, string][] = [
      ['cd /src/web && run web', 'cd /dst/shop && run shop'],
      ['web-app my_web (web) web.', 'web-app my_web (shop) shop.'],
      ['nothing here', 'nothing here'],
    ];
    for (const [line, out] of cases) expect(rewriteLine(line, from, to)).toBe(out);
  });

  it('touches only the lines with findings and keeps CRLF', () => {
    const text = 'web\r\nweb\r\n';
    const f = [{ artifact_path: '/a', kind: 'name' as const, matched: 'web', suggested_replacement: 'shop', line: 2 }];
    expect(applyFindings(text, f, from, to)).toBe('web\r\nshop\r\n');
  });

  it('keeps only plan entries for artifacts that were sent', () => {
    const plan = {
      selected_artifact_paths: ['/src/web/a.md', '/etc/passwd', '../x', '/src/web/a.md'],
      rewrites: [
        { artifact_path: '/src/web/a.md', rewritten_content: 'new' },
        { artifact_path: '/never/sent', rewritten_content: 'x' },
      ],
    };
    expect(takePlan({ ...plan, left_out: ['/src/web/huge.md'] }, [art('/src/web/a.md')])).toEqual({
      selected: ['/src/web/a.md'],
      rewrites: { '/src/web/a.md': 'new' },
      ignored: ['/etc/passwd', '../x', '/never/sent'],
      leftOut: ['/src/web/huge.md'],
    });
  });

  it('places items relative to the source folder', () => {
    expect(relativeTo('/src/web', '/src/web/.claude/x.md')).toBe('.claude/x.md');
    expect(relativeTo('/src/web', '/src/website/x.md')).toBeNull();
    expect(liftItems('/src/web/', [art('/src/web/CLAUDE.md', 'old')], { '/src/web/CLAUDE.md': 'new' })).toEqual([
      { rel_path: 'CLAUDE.md', content: 'new' },
    ]);
  });

  it('passes a file collected without its text on marked, never as empty text to write', () => {
    const huge = { ...art('/src/web/huge.md'), size_bytes: 20 << 20, content_too_large: true };
    expect(liftItems('/src/web', [huge, art('/src/web/empty.md')], { '/src/web/huge.md': '' })).toEqual([
      { rel_path: 'huge.md', content: '', content_too_large: true },
      { rel_path: 'empty.md', content: '' },
    ]);
  });

  const target = (rel_path: string, group: number, over: Partial<LiftTarget> = {}): LiftTarget => ({
    rel_path, exists: false, lands_at: null, replaces: null, replaces_size: 0, replaces_too_large: false, group, refused: null, ...over,
  });

  it('lists a file read by two assistants once, with both readers', () => {
    const agents = art('/src/web/AGENTS.md');
    const merged = mergeByPath([agents, { ...agents, provider: 'opencode' }, art('/src/web/CLAUDE.md'), agents]);
    expect(merged.artifacts.map((a) => a.path)).toEqual(['/src/web/AGENTS.md', '/src/web/CLAUDE.md']);
    expect(merged.readers['/src/web/AGENTS.md']).toEqual(['claude', 'opencode']);
  });

  it('groups files that land in one destination file and ticks only new files, one per group', () => {
    const planned: ArtifactContent[] = ['CLAUDE.md', 'AGENTS.md', 'GEMINI.md', 'new.md', 'other.md', 'huge.md'].map((rel) => art(`/src/web/${rel}`));
    planned[5] = { ...planned[5], content_too_large: true };
    const targets = [
      // CLAUDE.md in the destination is a link to AGENTS.md, which is not there yet.
      target('CLAUDE.md', 0, { exists: true, lands_at: 'AGENTS.md' }),
      target('AGENTS.md', 0),
      target('GEMINI.md', 2, { exists: true, replaces: 'their own', replaces_size: 9 }),
      target('new.md', 3),
      target('other.md', 4, { refused: 'Refused to write a credential file: other.md' }),
      target('huge.md', 5),
    ];
    const groups = planGroups('/src/web', planned, targets);
    expect(groups.map((g) => [g.landsIn, g.rows.map((r) => r.rel)])).toEqual([
      ['AGENTS.md', ['CLAUDE.md', 'AGENTS.md']],
      ['GEMINI.md', ['GEMINI.md']],
      ['new.md', ['new.md']],
      ['other.md', ['other.md']],
      ['huge.md', ['huge.md']],
    ]);
    const ticks = initialTicks(groups);
    expect(ticks).toEqual({ 'CLAUDE.md': false, 'AGENTS.md': true, 'GEMINI.md': false, 'new.md': true, 'other.md': false, 'huge.md': false });

    // Ticking one file of a group unticks the other; unticking touches nothing else.
    const claude = setTick(groups, ticks, 'CLAUDE.md', true);
    expect([claude['CLAUDE.md'], claude['AGENTS.md'], claude['new.md']]).toEqual([true, false, true]);
    expect(setTick(groups, claude, 'CLAUDE.md', false)['AGENTS.md']).toBe(false);
    expect(setTick(groups, ticks, 'GEMINI.md', true)['new.md']).toBe(true);
  });

  it('two new files of one group start with only the first ticked', () => {
    const groups = planGroups('/s', [art('/s/a.md'), art('/s/b.md')], [target('a.md', 0), target('b.md', 0)]);
    expect(initialTicks(groups)).toEqual({ 'a.md': true, 'b.md': false });
  });
});
