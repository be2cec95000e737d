import { describe, expect, it } from 'vitest';
import type { SkillMeta } from '../ipc/types';
import { parseQuery, searchLibrary, type SearchField } from './librarySearch';

function skill(id: string, over: Partial<SkillMeta>): SkillMeta {
  return {
    id, name: id, description: '', version: '1.0.0', triggers: [], platforms: [], tags: [], author: 'user',
    created_at: '2026-01-01T00:00:00+00:00', updated_at: '2026-01-01T00:00:00+00:00', artifact_type: 'skill', ...over,
  };
}

const LIB = [
  skill('review', { name: 'Code Review', description: 'Reviews pull requests', tags: ['Quality', 'git'], platforms: ['claude', 'cursor'], triggers: ['review my PR'] }),
  skill('deploy', { name: 'Deploy Helper', description: 'Ships to prod', tags: ['ops'], platforms: ['codex'], artifact_type: 'agent' }),
  skill('style', { name: 'Style Guide', description: 'house style for docs', tags: ['docs'], platforms: ['copilot'], artifact_type: 'rule' }),
  skill('blank', { name: 'Untyped', artifact_type: '' }),
];

const ids = (query: string, fields?: SearchField[]) => searchLibrary(LIB, query, fields).map((s) => s.id);

describe('library search', () => {
  it.each([
    ['', ['review', 'deploy', 'style', 'blank']],
    ['   ', ['review', 'deploy', 'style', 'blank']],
    ['review', ['review']],
    ['REVIEW   my', ['review']],
    ['tag:quality', ['review']],
    ['tags:GIT', ['review']],
    ['tag:ops tag:docs', ['deploy', 'style']],
    ['platform:cur', ['review']],
    ['platforms:codex', ['deploy']],
    ['trigger:"review my"', ['review']],
    ['kind:agent', ['deploy']],
    ['type:skill', ['review', 'blank']],
    ['name:"style guide"', ['style']],
    ['desc:prod', ['deploy']],
    ['description:"house style"', ['style']],
    ['kind:rule docs', ['style']],
    ['kind:rule review', []],
    ['tag:git platform:codex', []],
    ['author:user', []],
    ['https://example.test', []],
    ['name:"unclosed', []],
  ])('%j finds %j', (query, expected) => {
    expect(ids(query)).toEqual(expected);
  });

  it('matches free text only in the chosen fields', () => {
    expect(ids('house', ['name'])).toEqual([]);
    expect(ids('house', ['description'])).toEqual(['style']);
    expect(ids('ops', ['tags'])).toEqual(['deploy']);
    expect(ids('review my', ['triggers'])).toEqual(['review']);
  });

  it('separates qualifiers from free text', () => {
    const parsed = parseQuery('Tag:a  hello   "x y"  name:"b c" world');
    expect([...parsed.qualifiers]).toEqual([['tags', ['a']], ['name', ['b c']]]);
    expect(parsed.freeText).toBe('hello "x y" world');
    expect(parsed.unknownKey).toBe(false);
  });

  it('names the unknown keys, and such a query matches nothing', () => {
    const parsed = parseQuery('colour:red Owner:me review');
    expect(parsed.unknownKeys).toEqual(['colour', 'Owner']);
    expect(ids('colour:red')).toEqual([]);
  });
});
