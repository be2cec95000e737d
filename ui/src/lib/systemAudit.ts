// Reading the audit of the global set-up: a tone for a score, and for each assistant the things
// its readiness misses, each with how to add it. The gaps follow the readiness rules of the core:
// they name what scores nothing today, and what would score more where some is there.
import type { SystemAudit, SystemAuditProvider } from '../ipc/auditTypes';

export type Tone = 'good' | 'fair' | 'poor';

/** Score tone: 75 and above reads as good (Senior Builder and up), 30 and above as fair. */
export function scoreTone(score: number): Tone {
  if (score >= 75) return 'good';
  if (score >= 30) return 'fair';
  return 'poor';
}

export interface Gap {
  missing: string;
  fix: string;
}

/** What the global standards files hold, read back from the standards dimension's detail. */
export function standardsPresent(audit: SystemAudit) {
  const detail = audit.dimensions.find((d) => d.id === 'standards')?.detail ?? '';
  return {
    claudeMd: detail.startsWith('CLAUDE.md ✓'),
    agentsMd: detail.includes('AGENTS.md ✓'),
    cursorRules: detail.includes('cursor rules ✓'),
    windsurfRules: detail.includes('windsurf rules ✓'),
  };
}

/** A count that scores more at the next step: "2 found; 4, 10 and 20 skills each score higher." */
function fewer(n: number, steps: number[], what: string): Gap | null {
  const next = steps.filter((s) => s > n);
  if (n === 0 || next.length === 0) return null;
  const list = next.length === 1 ? `${next[0]}` : `${next.slice(0, -1).join(', ')} and ${next[next.length - 1]}`;
  return {
    missing: `Few ${what}`,
    fix: next.length === 1 ? `${n} found; ${list} or more ${what} score higher.` : `${n} found; ${list} ${what} each score higher.`,
  };
}

const CLAUDE_MD: Gap = {
  missing: 'No global CLAUDE.md',
  fix: 'Create ~/.claude/CLAUDE.md with the instructions every session should start from.',
};
const AGENTS_MD: Gap = {
  missing: 'No global AGENTS.md',
  fix: 'Create ~/.claude/AGENTS.md with the conventions your agents share.',
};

/**
 * The gaps of one assistant's row. `rootPath` is its user folder as the provider table names it
 * ("~/.aider"), used in the texts of assistants without rules of their own.
 */
export function providerGaps(p: SystemAuditProvider, audit: SystemAudit, rootPath?: string): Gap[] {
  const has = standardsPresent(audit);
  const gaps: Gap[] = [];
  const noMcp = audit.aggregate.mcp_servers === 0;
  switch (p.provider_id) {
    case 'claude':
      if (p.skill_count === 0)
        gaps.push({ missing: 'No skills', fix: 'Add a folder with a SKILL.md per skill under ~/.claude/skills, or deploy one from the library.' });
      if (p.agent_count === 0)
        gaps.push({ missing: 'No agents', fix: 'Add agent definitions (for example review-agent.md) under ~/.claude/agents.' });
      for (const g of [fewer(p.skill_count, [4, 10, 20], 'skills'), fewer(p.agent_count, [3, 6], 'agents')])
        if (g) gaps.push(g);
      if (audit.aggregate.hooks === 0)
        gaps.push({ missing: 'No hooks', fix: 'Add hooks under "hooks" in ~/.claude/settings.json.' });
      if (noMcp)
        gaps.push({ missing: 'No MCP servers', fix: 'List servers under "mcpServers" in ~/.claude/settings.json.' });
      if (!has.claudeMd) gaps.push(CLAUDE_MD);
      if (!has.agentsMd) gaps.push(AGENTS_MD);
      break;
    case 'cursor':
      if (p.rule_count === 0 && !has.cursorRules)
        gaps.push({ missing: 'No rules', fix: 'Add .mdc rules under ~/.cursor/rules.' });
      if (noMcp) gaps.push({ missing: 'No MCP servers', fix: 'List servers under "mcpServers" in ~/.cursor/mcp.json.' });
      if (p.skill_count === 0) gaps.push({ missing: 'No skills', fix: 'Add skill files under ~/.cursor/skills.' });
      break;
    case 'copilot':
      if (p.artifact_count === 0)
        gaps.push({ missing: 'No instructions', fix: 'Add instruction files under ~/.config/github-copilot.' });
      if (!has.agentsMd) gaps.push(AGENTS_MD);
      break;
    case 'windsurf':
      if (p.rule_count === 0 && !has.windsurfRules)
        gaps.push({ missing: 'No rules', fix: 'Add .md rules under ~/.windsurf/rules.' });
      if (p.skill_count === 0) gaps.push({ missing: 'No skills', fix: 'Add skill files under ~/.codeium/windsurf/skills.' });
      break;
    default:
      if (p.artifact_count === 0)
        gaps.push({
          missing: 'No artifacts',
          fix: `Add rules or prompts under ${rootPath ?? 'its folder in your home folder'}.`,
        });
      else {
        const g = fewer(p.artifact_count, [5, 15], 'artifacts');
        if (g) gaps.push(g);
      }
      if (!has.claudeMd) gaps.push(CLAUDE_MD);
  }
  return gaps;
}
