// The record pickers (deploy to a project, artifacts for a boilerplate): sorted by name, narrowed
// by a typed filter.

const collator = new Intl.Collator('en', { sensitivity: 'base', numeric: true });

/** A copy sorted by name, case and accents aside, numbers in numeric order ("rule 2" before "rule 10"). */
export function byName<T extends { name: string }>(items: readonly T[]): T[] {
  return [...items].sort((a, b) => collator.compare(a.name, b.name));
}

/** The items whose name holds every word of `filter`, case aside; all of them for a blank filter. */
export function filterByName<T extends { name: string }>(items: readonly T[], filter: string): T[] {
  const words = filter.toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return [...items];
  return items.filter((item) => {
    const name = item.name.toLowerCase();
    return words.every((w) => name.includes(w));
  });
}
