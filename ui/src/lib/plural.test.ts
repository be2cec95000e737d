import { describe, expect, it } from 'vitest';
import { plural, verb } from './plural';

describe('plural', () => {
  it.each([
    [0, 'file', undefined, '0 files'],
    [1, 'file', undefined, '1 file'],
    [2, 'file', undefined, '2 files'],
    [1, 'entry', 'entries', '1 entry'],
    [3, 'entry', 'entries', '3 entries'],
    [2000, 'record', undefined, '2,000 records'],
  ])('%d %s', (n, one, many, text) => {
    expect(plural(n, one, many)).toBe(text);
  });
  it('agrees the verb with the count', () => {
    expect(`${plural(1, 'file')} ${verb(1, 'shares', 'share')} a name`).toBe('1 file shares a name');
    expect(`${plural(2, 'file')} ${verb(2, 'shares', 'share')} a name`).toBe('2 files share a name');
  });
});
