// The project detail's health tab and the Audit view's project and portfolio scopes in a real browser
// against the real core (`dunmarrow-harness serve`), on project folders made in the harness's home.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserTests, ARTIFACTS, diagnosticSources, openInterface, callCore as call, writeTree, step } from './support.mjs';

const env = browserTests({ serve: 'test', prefix: 'health-', fullPage: true });

async function savePortfolioProject(name, path) {
  return call(env.serve, 'save_scanned_project', {
    name, path, hasGit: false, providersJson: '[]', totalArtifacts: 0, healthScore: null,
  });
}

const RICH_CLAUDE =
  '# Shop API\n\n## Build and test\nRun `npm test` before every push; `npm run build` makes the bundle.\n\n' +
  '## Project layout\nHandlers live in src/handlers, one module per resource.\n\n' +
  '## Code style\nUse the existing naming: verbs for functions, nouns for records.\n\n## Notes\n' +
  '- Keep each handler small and return typed errors to the caller.\n'.repeat(12);

async function shoot(page, name, widths = [1400, 1024]) {
  for (const width of widths) {
    await page.setViewportSize({ width, height: 900 });
    await page.screenshot({ path: join(ARTIFACTS, `health-${name}-${width}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1400, height: 900 });
}

describe('the health tab', () => {
  it('scores the project, previews and applies a fix, and keeps the checklist', async () => {
    let page, problems, root, checklistReads, lastAction, detail, tab, gauge, open;
    await step('opens the Health tab of a saved, registered project', async () => {
      root = join(env.serve.home, 'code', 'harbor');
      writeTree(root, {
        'CLAUDE.md': '# Harbor\nUse pnpm.\n',
        '.claude/skills/review/SKILL.md': '---\nname: review\ndescription: Review a change\n---\nRead the diff.\n',
        '.gitignore': 'node_modules',
      });
      await savePortfolioProject('harbor', root);
      await call(env.serve, 'add_project', { name: 'harbor', path: root, platform: 'claude' });

      ({ page, problems } = await openInterface(env.context, env.serve.url));
      checklistReads = [];
      lastAction = 0;
      // Both times are taken as the requests leave, in one event stream, so a busy test process
      // delays them alike; the re-read waits 250 ms after the change's answer.
      page.on('request', (r) => {
        if (r.url().endsWith('/invoke/get_project_checklist')) checklistReads.push(Date.now());
        if (/\/invoke\/(dismiss_check|snooze_check|undo_check_action)$/.test(r.url())) lastAction = Date.now();
      });
      await page.getByTestId('project-card').getByRole('button', { name: 'Open' }).click();
      detail = page.getByTestId('project-detail');
      await detail.getByRole('tab', { name: 'Health' }).click();
      tab = detail.getByTestId('tab-health');
      gauge = tab.getByTestId('health-score');
      await gauge.waitFor();
    });
    await step("shows the core's score, findings, compatibility and an open checklist", async () => {
      // The score shown is the core's, and it was saved to the portfolio.
      const report = await call(env.serve, 'check_project_health', { projectPath: root });
      assert.equal(await gauge.getAttribute('data-score'), String(report.score));
      const saved = (await call(env.serve, 'list_v2_projects'))[0];
      assert.equal(saved.health_score, report.score);

      const rules = () => tab.getByTestId('health-findings').locator(':scope > li').evaluateAll((els) => els.map((e) => e.dataset.rule));
      assert.deepEqual(await rules(), ['no-agents', 'cross-provider-gap-cursor', 'no-gitignore-ai', 'no-mcp-config', 'no-copilot-instructions']);
      // The one manual finding carries steps instead of a fix button.
      const mcp = tab.locator('li[data-rule="no-mcp-config"]');
      assert.equal(await mcp.getByTestId('preview-fix').count(), 0);
      assert.equal(await mcp.locator('.how-to li').count(), 4);

      // Compatibility and activation, as the core reports them.
      const claude = tab.getByTestId('provider-compatibility').locator('[data-provider="claude"]');
      await claude.waitFor();
      assert.equal(await claude.getAttribute('data-status'), 'partial');
      await tab.getByTestId('rule-activation').locator('td', { hasText: '.claude/skills/review/SKILL.md' }).waitFor();

      // Checklist: all five open.
      open = tab.getByTestId('checklist-open');
      await open.locator('li').nth(4).waitFor();
      await shoot(page, 'tab');
    });
    await step('previews the .gitignore fix and applies it', async () => {
      // Preview the .gitignore fix: its text before and after; then apply it.
      await tab.locator('li[data-rule="no-gitignore-ai"]').getByTestId('preview-fix').click();
      const preview = tab.getByTestId('fix-preview');
      await preview.waitFor();
      assert.equal(await preview.locator('pre.before').textContent(), 'node_modules');
      assert.equal(await preview.locator('pre.after').textContent(), 'node_modules\n# AI tool caches\n.claude/cache/\n.cursor/cache/\n');
      await preview.screenshot({ path: join(ARTIFACTS, 'health-fix-preview-panel.png') });
      await shoot(page, 'fix-preview');
      await preview.getByTestId('apply-fix').click();
      await page.getByText('Applied 1 change(s): .gitignore').waitFor();
      await preview.waitFor({ state: 'detached' });
      assert.equal(readFileSync(join(root, '.gitignore'), 'utf8'), 'node_modules\n# AI tool caches\n.claude/cache/\n.cursor/cache/\n');
      await tab.getByTestId('health-findings').locator('li[data-rule="no-gitignore-ai"]').waitFor({ state: 'detached' });
      await open.locator('li[data-rule="no-gitignore-ai"]').waitFor({ state: 'detached' });
      await tab.getByTestId('checklist-resolved').locator('li[data-rule="no-gitignore-ai"]').waitFor();
    });
    await step('dismisses, snoozes and undoes checklist items', async () => {
      // Dismiss, snooze and undo; the list is read again a little after each change.
      await open.locator('li[data-rule="no-mcp-config"]').getByRole('button', { name: 'Dismiss' }).click();
      await open.locator('li[data-rule="no-mcp-config"]').waitFor({ state: 'detached' });
      const afterDismiss = checklistReads.at(-1);
      assert.ok(afterDismiss - lastAction >= 240, `read again ${afterDismiss - lastAction} ms after the change`);

      await open.locator('li[data-rule="no-agents"]').getByLabel('Snooze No agents declared').selectOption({ label: '24 hours' });
      const snoozed = tab.getByTestId('checklist-snoozed');
      await snoozed.locator('li[data-rule="no-agents"]').waitFor();
      const state = await call(env.serve, 'get_project_checklist', { projectPath: root });
      const until = Date.parse(state.snoozed[0].snoozed_until);
      assert.ok(Math.abs(until - Date.now() - 24 * 3600_000) < 120_000, state.snoozed[0].snoozed_until);
      assert.equal(state.open.some((i) => i.rule_id === 'no-mcp-config'), false);
      await shoot(page, 'checklist');

      await snoozed.locator('li[data-rule="no-agents"]').getByRole('button', { name: 'Undo' }).click();
      await open.locator('li[data-rule="no-agents"]').waitFor();
      await tab.getByTestId('checklist-dismissed').getByRole('button', { name: 'Undo no-mcp-config' }).click();
      await open.locator('li[data-rule="no-mcp-config"]').waitFor();

      assert.deepEqual(problems.filter((p) => p.startsWith('pageerror')), []);
    });
  });

  it('shows the checklist of an unregistered project as a normal state, with no error recorded', async () => {
    const root = join(env.serve.home, 'code', 'loose');
    writeTree(root, { 'AGENTS.md': 'Be brief.\n' });
    await savePortfolioProject('loose', root);
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.getByTestId('project-card').getByRole('button', { name: 'Open' }).click();
    const detail = page.getByTestId('project-detail');
    // Two visits: neither is an error, and the diagnostics gain no entry.
    for (const visit of [1, 2]) {
      await detail.getByRole('tab', { name: 'Health' }).click();
      const note = detail.getByTestId('checklist-unregistered');
      await note.waitFor();
      assert.match(await note.textContent(), /not registered yet/, `visit ${visit}`);
      assert.equal(await note.getByRole('button', { name: 'Register for deployment' }).count(), 1);
      assert.equal(await detail.getByTestId('checklist-error').count(), 0);
      assert.equal(await detail.getByRole('alert').count(), 0);
      await page.getByTestId('health-score').waitFor();
      if (visit === 1) await shoot(page, 'checklist-unregistered', [1280, 800]);
      await detail.getByRole('tab', { name: 'Overview' }).click();
    }
    assert.equal(await page.getByTestId('diagnostics-count').count(), 0);
    assert.deepEqual(await diagnosticSources(page), []);
    // The Overview names only what registration is for.
    assert.doesNotMatch(await detail.getByTestId('tab-overview').textContent(), /drift/i);

    await detail.getByRole('tab', { name: 'Health' }).click();
    await detail.getByTestId('checklist-unregistered').getByRole('button', { name: 'Register for deployment' }).click();
    await detail.getByTestId('checklist').waitFor();
    assert.deepEqual(problems.filter((p) => p.startsWith('pageerror')), []);
  });
});

describe('the Audit view', () => {
  it('scores the portfolio and audits one project', async () => {
    const rich = join(env.serve.home, 'code', 'shop');
    const empty = join(env.serve.home, 'code', 'blank');
    writeTree(rich, { 'CLAUDE.md': RICH_CLAUDE, 'AGENTS.md': '# Agents\nAsk first.\n', '.editorconfig': 'root = true\n', 'tests/.keep': '' });
    writeTree(empty, {});
    await savePortfolioProject('shop', rich);
    await savePortfolioProject('blank', empty);
    await savePortfolioProject('gone', join(env.serve.home, 'code', 'gone'));

    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.locator('.nav-item[data-view="audit"]').click();
    const view = page.getByTestId('audit-view');
    await view.waitFor();
    assert.equal(await view.getAttribute('data-scope'), 'system');

    await view.getByRole('button', { name: 'Portfolio' }).click();
    const panel = page.getByTestId('audit-portfolio');
    await panel.waitFor();
    // shop: context 28 + guardrails 17 (13 of 15) + portability 6 = 51; blank: 0; mean and median 26.
    assert.equal(await panel.getByTestId('portfolio-score').getAttribute('data-score'), '26');
    assert.equal(await panel.getByTestId('portfolio-median').textContent(), '26');
    assert.equal(await panel.getByTestId('portfolio-weakest').textContent(), 'Reusable Skills');
    const rows = panel.getByTestId('portfolio-audit-project');
    assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => [e.dataset.path, e.dataset.score])).then((r) => r.sort()),
      [[empty, '0'], [rich, '51']]);
    assert.deepEqual(await panel.getByTestId('tier-distribution').locator('li').evaluateAll((els) => els.map((e) => e.dataset.tier)),
      ['practitioner', 'getting_started']);
    await panel.getByText('2 scored of 3').waitFor();

    const shopRow = panel.locator(`[data-path="${rich}"]`);
    await shopRow.getByRole('button').click();
    await shopRow.getByTestId('opportunities').locator('li[data-rule="add-automation"]').waitFor();
    await shoot(page, 'audit-portfolio');
    await page.getByRole('button', { name: 'Night mode' }).click();
    await page.screenshot({ path: join(ARTIFACTS, 'health-audit-portfolio-night.png') });
    await page.getByRole('button', { name: 'Day mode' }).click();

    await view.getByRole('button', { name: 'Project' }).click();
    await page.getByLabel('Project to audit').selectOption({ label: 'shop' });
    const project = page.getByTestId('audit-project');
    await project.getByTestId('audit-project-score').waitFor();
    const audit = await call(env.serve, 'audit_project_context', { projectPath: rich });
    assert.equal(audit.score, 51);
    assert.equal(await project.getByTestId('audit-headline').textContent(), audit.headline);
    assert.equal(await project.getByTestId('capability-bars').locator('li').count(), 7);
    assert.equal(await project.getByTestId('audit-artifacts').locator('tbody tr').count(), audit.artifacts.length);
    await shoot(page, 'audit-project');
    assert.deepEqual(problems.filter((p) => p.startsWith('pageerror')), []);
  });
});
