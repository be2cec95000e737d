// Search over the loaded library list. A query is made of qualifiers `key:value` (a value holding
// blanks is wrapped in double quotes) and free text. Every key used must match (any one of its values
// is enough); the free text must be found in one of the fields the user chose to search.
import type { SkillMeta } from '../ipc/types';

export type SearchField = 'name' | 'description' | 'tags' | 'triggers';
export const ALL_SEARCH_FIELDS: readonly SearchField[] = ['name', 'description', 'tags', 'triggers'];

type Key = 'platforms' | 'tags' | 'triggers' | 'kind' | 'name' | 'description';

const KEY_ALIASES: Record<string, Key> = {
  platform: 'platforms',
  platforms: 'platforms',
  tag: 'tags',
  tags: 'tags',
  trigger: 'triggers',
  triggers: 'triggers',
  kind: 'kind',
  type: 'kind',
  name: 'name',
  desc: 'description',
  description: 'description',
};

export interface ParsedQuery {
  /** Values per known key, lower-cased. */
  qualifiers: Map<Key, string[]>;
  /** True when some key is not one of the known ones: such a query matches nothing. */
  unknownKey: boolean;
  freeText: string;
}

const QUALIFIER = /(^|\s)([A-Za-z]+):(?:"([^"]*)(?:"|$)|(\S+))/g;

export function parseQuery(query: string): ParsedQuery {
  const qualifiers = new Map<Key, string[]>();
  let unknownKey = false;
  const free = query.replace(QUALIFIER, (_m, lead: string, rawKey: string, quoted?: string, bare?: string) => {
    const key = KEY_ALIASES[rawKey.toLowerCase()];
    const value = (quoted ?? bare ?? '').toLowerCase();
    if (!key) unknownKey = true;
    else qualifiers.set(key, [...(qualifiers.get(key) ?? []), value]);
    return lead;
  });
  return { qualifiers, unknownKey, freeText: free.toLowerCase().trim().replace(/\s+/g, ' ') };
}

function valuesFor(skill: SkillMeta, key: Key): string[] {
  switch (key) {
    case 'platforms':
      return skill.platforms ?? [];
    case 'tags':
      return skill.tags ?? [];
    case 'triggers':
      return skill.triggers ?? [];
    case 'kind':
      return [skill.artifact_type || 'skill'];
    case 'name':
      return [skill.name ?? ''];
    case 'description':
      return [skill.description ?? ''];
  }
}

export function matchesQuery(skill: SkillMeta, parsed: ParsedQuery, fields: readonly SearchField[]): boolean {
  if (parsed.unknownKey) return false;
  for (const [key, wanted] of parsed.qualifiers) {
    const have = valuesFor(skill, key).map((v) => v.toLowerCase());
    if (!wanted.some((w) => have.some((h) => h.includes(w)))) return false;
  }
  if (!parsed.freeText) return true;
  return fields.some((field) => valuesFor(skill, field).some((v) => v.toLowerCase().includes(parsed.freeText)));
}

export function searchLibrary(skills: SkillMeta[], query: string, fields: readonly SearchField[] = ALL_SEARCH_FIELDS): SkillMeta[] {
  if (!query.trim()) return skills;
  const parsed = parseQuery(query);
  return skills.filter((s) => matchesQuery(s, parsed, fields));
}
