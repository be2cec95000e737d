import { describe, expect, it } from 'vitest';
import { artifactTab } from './artifactTabs';

describe('artifactTab', () => {
  it.each([
    ['skill', 'SKILL.md', 'skills'],
    ['agent', 'reviewer.md', 'agents'],
    ['mcp', 'mcp.json', 'mcps'],
    ['command', 'deploy.md', 'commands'],
    ['rule', 'AGENTS.md', 'rules'],
    ['context', 'CLAUDE.md', 'context'],
    ['config', '.aider.conf.yml', 'config'],
    ['config', 'settings.local.json', 'settings'],
    ['config', 'settings.json', 'settings'],
    ['context', 'settings.json', 'context'],
    ['something-new', 'x.md', 'config'],
  ])('kind %s, file %s goes to %s', (artifact_type, name, tab) => {
    expect(artifactTab({ artifact_type, name })).toBe(tab);
  });
});
