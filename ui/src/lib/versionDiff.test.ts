import { describe, expect, it } from 'vitest';
import { versionLines } from './versionDiff';

describe('lines of a version', () => {
  it.each([
    ['', []],
    ['a', ['a']],
    ['a\n', ['a']],
    ['a\nb', ['a', 'b']],
    ['a\r\nb\r\n', ['a', 'b']],
    ['a\n\n', ['a', '']],
    ['\n', ['']],
  ])('%j splits into %j', (text, lines) => {
    expect(versionLines(text)).toEqual(lines);
  });
});
