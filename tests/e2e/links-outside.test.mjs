// A project whose .claude folder is a link to a folder outside it: the Skills tab names the link
// as skipped, and the Health tab reports the link itself (no missing folder, no fix), in a real
// browser against the real core.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { browserTests, ARTIFACTS, openInterface, callCore as call, writeTree, step } from './support.mjs';

const env = browserTests({ serve: 'test', prefix: 'links-outside-', fullPage: true });
const SHOTS = process.env.DUNMARROW_SHOTS || ARTIFACTS;

describe('a link that leads out of the project', () => {
  it('is listed as skipped in the Skills tab and reported by Health', async () => {
    let page, problems, root, outside, detail;
    await step('registers a project whose .claude is a link outside it', async () => {
      root = join(env.serve.home, 'code', 'quay');
      outside = join(env.serve.home, 'elsewhere', 'claude');
      writeTree(outside, { 'skills/review/SKILL.md': '---\nname: review\ndescription: Review\n---\nRead it.\n' });
      writeTree(root, { 'CLAUDE.md': '# Quay\n', '.cursor/rules/style.mdc': 'Be brief.\n' });
      symlinkSync(outside, join(root, '.claude'));
      await call(env.serve, 'save_scanned_project', {
        name: 'quay', path: root, hasGit: false, providersJson: '[]', totalArtifacts: 1, healthScore: null,
      });
      await call(env.serve, 'add_project', { name: 'quay', path: root, platform: 'claude' });
      ({ page, problems } = await openInterface(env.context, env.serve.url));
      await page.getByTestId('project-card').filter({ hasText: 'quay' }).getByRole('button', { name: 'Open' }).click();
      detail = page.getByTestId('project-detail');
      await detail.waitFor();
    });

    const said = `${join(root, '.claude')} is a link to ${realpathSync(outside)}, outside the project`;
    await step('the Skills tab names the link as skipped instead of saying there are no files', async () => {
      await detail.getByRole('tab', { name: 'Skills' }).click();
      const tab = detail.getByTestId('artifact-tab-skills');
      const skipped = tab.getByTestId('artifact-skipped');
      await skipped.first().waitFor();
      assert.deepEqual(await skipped.allTextContents(), [`.claude/skillsSkipped: ${said}`]);
      assert.equal(await tab.getByText(/^No skills files/).count(), 0);
      // Nothing of what the link leads to was read: no entry can be opened.
      assert.equal(await tab.getByRole('button', { name: /review/ }).count(), 0);
      mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: join(SHOTS, 'links-outside-skills.png'), fullPage: true });
    });

    await step('the Health tab reports the link, with no fix, and no missing .claude folder', async () => {
      await detail.getByRole('tab', { name: 'Health' }).click();
      const tab = detail.getByTestId('tab-health');
      const finding = tab.locator('li[data-rule="link-outside-project:.claude"]');
      await finding.waitFor();
      assert.equal(await finding.locator('strong').textContent(), said);
      assert.equal(await finding.getByTestId('preview-fix').count(), 0);
      assert.equal(await tab.locator('li[data-rule="no-claude-dir"]').count(), 0);
      await page.screenshot({ path: join(SHOTS, 'links-outside-health.png'), fullPage: true });
      assert.deepEqual(problems.filter((p) => p.startsWith('pageerror')), []);
    });
  });
});
