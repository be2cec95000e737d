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
  /** The unknown keys as typed, for telling the user which keys exist. */
  unknownKeys: string[];
  freeText: string;
}

const QUALIFIER = /(^|\s)([A-Za-z]+):(?:"([^"]*)(?:"|$)|(\S+))/g;

export function parseQuery(query: string): ParsedQuery {
  const qualifiers = new Map<Key, string[]>();
  const unknownKeys: string[] = [];
  const free = query.replace(QUALIFIER, (_m, lead: string, rawKey: string, quoted?: string, bare?: string) => {
    const key = KEY_ALIASES[rawKey.toLowerCase()];
    const value = (quoted ?? bare ?? '').toLowerCase();
    if (!key) unknownKeys.push(rawKey);
    else qualifiers.set(key, [...(qualifiers.get(key) ?? []), value]);
    return lead;
  });
  return { qualifiers, unknownKey: unknownKeys.length > 0, unknownKeys, freeText: free.toLowerCase().trim().replace(/\s+/g, ' ') };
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

/** The search keys a user can type, each with its aliases, for the hint on an unknown key. */
export const SEARCH_KEYS_TEXT = 'platform, tag, trigger, kind (or type), name, desc (or description)';

// Every record's values lower-cased once per loaded list, so a keystroke only compares strings.
type Lowered = Record<Key, string[]>;
const loweredCache = new WeakMap<SkillMeta, Lowered>();
const KEYS: readonly Key[] = ['platforms', 'tags', 'triggers', 'kind', 'name', 'description'];

function lowered(skill: SkillMeta): Lowered {
  let l = loweredCache.get(skill);
  if (!l) {
    l = {} as Lowered;
    for (const key of KEYS) l[key] = valuesFor(skill, key).map((v) => v.toLowerCase());
    loweredCache.set(skill, l);
  }
  return l;
}

export function matchesQuery(skill: SkillMeta, parsed: ParsedQuery, fields: readonly SearchField[]): boolean {
  if (parsed.unknownKey) return false;
  const l = lowered(skill);
  for (const [key, wanted] of parsed.qualifiers) {
    const have = l[key];
    if (!wanted.some((w) => have.some((h) => h.includes(w)))) return false;
  }
  if (!parsed.freeText) return true;
  return fields.some((field) => l[field].some((v) => v.includes(parsed.freeText)));
}

export function searchLibrary(skills: SkillMeta[], query: string, fields: readonly SearchField[] = ALL_SEARCH_FIELDS): SkillMeta[] {
  if (!query.trim()) return skills;
  const parsed = parseQuery(query);
  return skills.filter((s) => matchesQuery(s, parsed, fields));
}
