import { describe, expect, it } from 'vitest';
import { nameFromUrl, skillFromText } from './skillText';

const URL_MD = 'https://example.org/skills/code-review.skill.md';

describe('a record from a downloaded skill file', () => {
  it('takes the frontmatter fields and leaves the body without them', () => {
    const text = [
      '---',
      'name: "Code review: strict"',
      "description: 'What reviewers check'",
      'triggers: [review this, check my PR]',
      'tags:',
      '  - quality',
      '  - "git"',
      'platforms: claude, cursor',
      'type: agent',
      'version: 1.2.0',
      '---',
      '',
      '# Review',
      '',
      '| a | b |',
      '|---|---|',
      '',
    ].join('\n');
    expect(skillFromText(text, URL_MD)).toEqual({
      name: 'Code review: strict',
      description: 'What reviewers check',
      body: '# Review\n\n| a | b |\n|---|---|',
      platforms: ['claude', 'cursor'],
      triggers: ['review this', 'check my PR'],
      tags: ['quality', 'git'],
      artifactType: 'agent',
    });
  });

  it.each([
    ['a heading without frontmatter', '# Deploy steps\n\nRun it.', URL_MD, 'Deploy steps', '# Deploy steps\n\nRun it.'],
    ['plain text names itself after the URL', 'just words\n', URL_MD, 'code-review', 'just words'],
    ['an unclosed frontmatter is body', '---\nname: x\nno end', 'https://h.example/a/notes.md', 'notes', '---\nname: x\nno end'],
    ['an empty name falls back', '---\nname: ""\n---\n# Title\n', URL_MD, 'Title', '# Title'],
    ['CRLF frontmatter', '---\r\nname: Win\r\n---\r\nbody\r\n', URL_MD, 'Win', 'body'],
    ['nothing usable at all', '', 'https://h.example/', 'Imported skill', ''],
  ])('%s', (_case, text, url, name, body) => {
    const fields = skillFromText(text, url);
    expect(fields.name).toBe(name);
    expect(fields.body).toBe(body);
  });

  it.each([
    ['https://h.example/x/My%20Skill.md', 'My Skill'],
    ['https://h.example/x/tool.skill', 'tool'],
    ['https://h.example/x/README.MD?raw=1', 'README'],
    ['not a url', ''],
  ])('the file name of %s is %j', (url, name) => {
    expect(nameFromUrl(url)).toBe(name);
  });
});
