// Counted nouns in the interface's texts: "1 file", "2 files", "1 skill shares a name".

/** "1 file", "3 files"; `many` for irregular plurals ("1 entry", "2 entries"). */
export function plural(count: number, one: string, many = `${one}s`): string {
  return `${count.toLocaleString('en-US')} ${count === 1 ? one : many}`;
}

/** The verb agreeing with a count: verb(1, 'shares', 'share') is "shares". */
export function verb(count: number, one: string, many: string): string {
  return count === 1 ? one : many;
}
