// Every wrapper must call its command with exactly the argument keys the core decodes, in parameter
// order. The keys come from the core's own command table: command-manifest.json is what
// `dunmarrow-harness manifest` prints (a native test keeps the copy current).
import { beforeEach, describe, expect, it, vi } from 'vitest';
import manifest from './command-manifest.json';

const invoke = vi.fn(async (..._args: unknown[]) => null);
vi.mock('./transport', () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

const cmd = (await import('./commands')) as Record<string, (...args: unknown[]) => Promise<unknown>>;

// [command, argument keys, keys that may be sent as null]
const TABLE: Array<[string, string[], string[]]> = manifest.map((c) => [
  c.name,
  c.arguments.map((a) => a.key),
  c.arguments.filter((a) => a.optional).map((a) => a.key),
]);

const camel = (name: string) => name.replace(/_([a-z0-9])/g, (_m, c: string) => c.toUpperCase());

describe('command wrappers', () => {
  beforeEach(() => invoke.mockClear());

  it('cover the whole command table with one wrapper each and nothing else', () => {
    expect(TABLE).toHaveLength(129);
    expect(new Set(TABLE.map(([name]) => name)).size).toBe(129);
    const wrappers = Object.keys(cmd).filter((k) => typeof cmd[k] === 'function').sort();
    expect(wrappers).toEqual(TABLE.map(([name]) => camel(name)).sort());
  });

  it.each(TABLE)('%s sends exactly its keys, in parameter order', async (name, keys) => {
    const fn = cmd[camel(name)];
    // A distinct value per parameter shows that each one lands under its own key.
    const values = keys.map((key, i) => ({ sentinel: `${key}-${i}` }));
    await fn(...values);
    expect(invoke).toHaveBeenCalledTimes(1);
    const [command, args] = invoke.mock.calls[0] as [string, Record<string, unknown> | undefined];
    expect(command).toBe(name);
    const sent = args ?? {};
    expect(Object.keys(sent)).toEqual(keys);
    keys.forEach((key, i) => expect(sent[key]).toBe(values[i]));
  });

  it.each(TABLE.filter(([, , nullable]) => nullable && nullable.length > 0))('%s sends null for keys left out', async (name, keys, nullable) => {
    await cmd[camel(name)]();
    const [, args] = invoke.mock.calls[0] as [string, Record<string, unknown>];
    expect(Object.keys(args)).toEqual(keys);
    // Left out means absent or null: the core reads both as "not given".
    for (const key of nullable!) expect(args[key] ?? null).toBeNull();
  });
});
