// A library record made from a downloaded skill file: the frontmatter's simple entries (scalars,
// inline lists and dash lists) give the fields, the rest is the body. The core stores what we send,
// so the body must not carry the frontmatter along.

export interface SkillDraftFields {
  name: string;
  description: string;
  body: string;
  platforms: string[];
  triggers: string[];
  tags: string[];
  artifactType: string | null;
}

function unquote(value: string): string {
  const v = value.trim();
  if (v.length >= 2 && ((v.startsWith('"') && v.endsWith('"')) || (v.startsWith("'") && v.endsWith("'")))) {
    const inner = v.slice(1, -1);
    return v.startsWith('"') ? inner.replace(/\\"/g, '"').replace(/\\\\/g, '\\') : inner.replace(/''/g, "'");
  }
  return v;
}

function inlineList(value: string): string[] | null {
  const v = value.trim();
  if (!v.startsWith('[') || !v.endsWith(']')) return null;
  return v.slice(1, -1).split(',').map(unquote).filter(Boolean);
}

/** Splits a leading "---" block off the text; null when the text has none. */
export function splitFrontmatter(text: string): { entries: Map<string, string | string[]>; body: string } | null {
  const lines = text.replace(/^\uFEFF/, '').split(/\r?\n/);
  if (lines[0]?.trim() !== '---') return null;
  const end = lines.findIndex((l, i) => i > 0 && l.trim() === '---');
  if (end < 0) return null;
  const entries = new Map<string, string | string[]>();
  let listKey: string | null = null;
  for (const line of lines.slice(1, end)) {
    const item = /^\s+-\s+(.*)$|^-\s+(.*)$/.exec(line);
    if (item && listKey) {
      (entries.get(listKey) as string[]).push(unquote(item[1] ?? item[2]));
      continue;
    }
    const entry = /^([A-Za-z_][\w-]*)\s*:\s*(.*)$/.exec(line);
    if (!entry) {
      listKey = null;
      continue;
    }
    const [, key, raw] = entry;
    if (raw.trim() === '') {
      entries.set(key, []);
      listKey = key;
    } else {
      entries.set(key, inlineList(raw) ?? unquote(raw));
      listKey = null;
    }
  }
  return { entries, body: lines.slice(end + 1).join('\n').trim() };
}

function asList(value: string | string[] | undefined): string[] {
  if (value === undefined) return [];
  return Array.isArray(value) ? value : value.split(',').map((s) => s.trim()).filter(Boolean);
}

function asText(value: string | string[] | undefined): string {
  return typeof value === 'string' ? value : '';
}

/** The file name of a URL without ".md", ".skill" or ".skill.md"; empty when the path has none. */
export function nameFromUrl(url: string): string {
  let path: string;
  try {
    path = new URL(url).pathname;
  } catch {
    return '';
  }
  const last = decodeURIComponent(path.split('/').filter(Boolean).pop() ?? '');
  return last.replace(/(\.skill)?\.md$/i, '').replace(/\.skill$/i, '');
}

/**
 * The fields of a new record from a downloaded text. The name falls back to the first "# " heading,
 * then to the URL's file name; a text without frontmatter is all body.
 */
export function skillFromText(text: string, url: string): SkillDraftFields {
  const parsed = splitFrontmatter(text);
  const entries = parsed?.entries ?? new Map<string, string | string[]>();
  const body = parsed ? parsed.body : text.trim();
  const heading = /^#\s+(.+)$/m.exec(body)?.[1]?.trim() ?? '';
  const kind = asText(entries.get('type') ?? entries.get('kind'));
  return {
    name: asText(entries.get('name')).trim() || heading || nameFromUrl(url) || 'Imported skill',
    description: asText(entries.get('description')).trim(),
    body,
    platforms: asList(entries.get('platforms')),
    triggers: asList(entries.get('triggers')),
    tags: asList(entries.get('tags')),
    artifactType: kind || null,
  };
}
