import { describe, expect, it } from 'vitest';
import type { SystemAudit, SystemAuditProvider } from '../ipc/auditTypes';
import { providerGaps, scoreTone, standardsPresent } from './systemAudit';

function audit(standards: string, hooks = 0, mcp = 0): SystemAudit {
  return {
    generated_at: '2026-12-14T10:00:00+00:00',
    user_label: 'Your setup',
    score: 0,
    grade: 'Getting Started',
    dimensions: [{ id: 'standards', label: 'Standards & rules', weight: 15, score: 0, detail: standards }],
    providers: [],
    aggregate: { skills: 0, agents: 0, hooks, mcp_servers: mcp, providers_configured: 0, providers_total: 0 },
    top_strength: null,
    top_gap: null,
  };
}

function row(provider_id: string, counts: Partial<SystemAuditProvider> = {}): SystemAuditProvider {
  return {
    provider_id, provider_name: provider_id, configured: false, score: 0,
    artifact_count: 0, skill_count: 0, agent_count: 0, rule_count: 0, ...counts,
  };
}

describe('scoreTone', () => {
  it.each([[100, 'good'], [75, 'good'], [74, 'fair'], [30, 'fair'], [29, 'poor'], [0, 'poor']])('%i is %s', (s, t) => {
    expect(scoreTone(s)).toBe(t);
  });
});

describe('standardsPresent', () => {
  it('reads the marks of the standards detail', () => {
    expect(standardsPresent(audit('No global standards files found'))).toEqual({
      claudeMd: false, agentsMd: false, cursorRules: false, windsurfRules: false,
    });
    expect(standardsPresent(audit('CLAUDE.md ✗ · cursor rules ✓'))).toEqual({
      claudeMd: false, agentsMd: false, cursorRules: true, windsurfRules: false,
    });
    expect(standardsPresent(audit('CLAUDE.md ✓ · AGENTS.md ✓ · windsurf rules ✓'))).toEqual({
      claudeMd: true, agentsMd: true, cursorRules: false, windsurfRules: true,
    });
  });
});

describe('providerGaps', () => {
  const cases: [string, SystemAuditProvider, SystemAudit, string[]][] = [
    ['bare claude', row('claude'), audit('No global standards files found'),
      ['No skills', 'No agents', 'No hooks', 'No MCP servers', 'No global CLAUDE.md', 'No global AGENTS.md']],
    ['full claude', row('claude', { skill_count: 20, agent_count: 6, artifact_count: 26 }),
      audit('CLAUDE.md ✓ · AGENTS.md ✓', 2, 1), []],
    ['claude with a few', row('claude', { skill_count: 3, agent_count: 1, artifact_count: 4 }),
      audit('CLAUDE.md ✓ · AGENTS.md ✓', 2, 1), ['Few skills', 'Few agents']],
    ['cursor with global .mdc rules', row('cursor'), audit('CLAUDE.md ✗ · cursor rules ✓', 0, 1), ['No skills']],
    ['cursor with nothing', row('cursor'), audit('CLAUDE.md ✗'), ['No rules', 'No MCP servers', 'No skills']],
    ['copilot without files', row('copilot'), audit('CLAUDE.md ✓'), ['No instructions', 'No global AGENTS.md']],
    ['windsurf with rules', row('windsurf', { rule_count: 2, skill_count: 1, artifact_count: 3 }), audit('CLAUDE.md ✗'), []],
    ['other, empty', row('aider'), audit('CLAUDE.md ✗'), ['No artifacts', 'No global CLAUDE.md']],
    ['other, a few', row('gemini', { artifact_count: 1 }), audit('CLAUDE.md ✓'), ['Few artifacts']],
    ['other, plenty', row('gemini', { artifact_count: 15 }), audit('CLAUDE.md ✓'), []],
  ];
  it.each(cases)('%s', (_name, p, a, expected) => {
    expect(providerGaps(p, a).map((g) => g.missing)).toEqual(expected);
  });

  it('names the next steps of a count', () => {
    const gaps = providerGaps(row('claude', { skill_count: 4, agent_count: 5 }), audit('CLAUDE.md ✓ · AGENTS.md ✓', 1, 1));
    expect(gaps.map((g) => g.fix)).toEqual([
      '4 found; 10 and 20 skills each score higher.',
      '5 found; 6 or more agents score higher.',
    ]);
  });

  it('names the assistant folder when it is known', () => {
    const [gap] = providerGaps(row('aider'), audit('CLAUDE.md ✓'), '~/.aider');
    expect(gap.fix).toBe('Add rules or prompts under ~/.aider.');
  });
});
