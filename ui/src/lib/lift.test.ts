import { describe, expect, it } from 'vitest';
import { applyFindings, liftItems, relativeTo, rewriteLine, takePlan } from './lift';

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
});
