// Lift and shift into a destination that already holds its own files, in a real browser against
// the real core: what would be replaced is marked and starts unticked, and only ticked files are
// written. Kept apart from lift.test.mjs so each file stays well inside the runner's time limit.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, lstatSync, readFileSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { browserTests, ARTIFACTS, openInterface, startServe, callCore as call, writeTree } from './support.mjs';

const env = browserTests({ serve: 'own', prefix: 'lift-existing-', fullPage: true });
const pageErrors = (problems) => problems.filter((p) => p.startsWith('pageerror'));

async function twoProjects(s) {
  const web = join(s.home, 'code', 'web');
  const shop = join(s.home, 'code', 'shop');
  writeTree(web, {
    'CLAUDE.md': `# web\nRun from ${web}/scripts.\n`,
    '.claude/skills/review/SKILL.md': '---\nname: review\n---\nReview every change.\n',
  });
  writeTree(shop, { 'README.md': 'shop\n' });
  for (const [name, path] of [['web', web], ['shop', shop]])
    await call(s, 'save_scanned_project', { name, path, hasGit: false, providersJson: '[]', totalArtifacts: 0, healthScore: null });
  return { web, shop };
}

describe('lift and shift into a destination with its own files', () => {
  it('marks a file the destination already holds, leaves it unticked and does not replace it', async () => {
    env.serve = await startServe();
    const { web, shop } = await twoProjects(env.serve);
    const shopsOwn = '# shop\nThe shop team writes its own rules here.\n';
    writeTree(shop, { 'CLAUDE.md': shopsOwn });
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.getByRole('button', { name: 'Lift and shift' }).click();
    const view = page.getByTestId('lift-view');
    await view.getByLabel('Source project').selectOption(web);
    await view.getByLabel('Destination project').selectOption(shop);
    await view.getByRole('button', { name: 'Load artifacts' }).click();
    await view.getByTestId('lift-artifacts').getByRole('button', { name: 'Plan' }).click();
    const plan = view.getByTestId('lift-plan');
    await plan.waitFor();

    const claude = plan.locator('li[data-rel="CLAUDE.md"]');
    assert.equal(await claude.getAttribute('data-marked'), 'existing');
    assert.match(await claude.getByTestId('lift-target-note').textContent(), /replaces the destination's own file \(2 lines\)/);
    assert.equal(await claude.getByRole('checkbox').isChecked(), false);
    const skill = plan.locator('li[data-rel=".claude/skills/review/SKILL.md"]');
    assert.equal(await skill.getAttribute('data-marked'), null);
    assert.equal(await skill.getByRole('checkbox').isChecked(), true);
    assert.match(await plan.getByTestId('lift-existing-note').textContent(), /1 file already in shop/);
    // What it would replace is there to read.
    await claude.locator('summary').click();
    await claude.getByText('The shop team writes its own rules here.').waitFor();
    for (const width of [1280, 800]) {
      await page.setViewportSize({ width, height: 900 });
      await page.screenshot({ path: join(ARTIFACTS, `lift-existing-${width}.png`), fullPage: true });
    }

    await plan.getByRole('button', { name: 'Write 1 ticked file' }).click();
    await view.getByTestId('lift-result').waitFor();
    assert.match(await view.getByTestId('lift-result').textContent(), /1 written, 0 failed/);
    assert.equal(readFileSync(join(shop, 'CLAUDE.md'), 'utf8'), shopsOwn);
    assert.ok(existsSync(join(shop, '.claude/skills/review/SKILL.md')));
    assert.deepEqual(pageErrors(problems), []);
  });


  it('shows files that land in one file through a link together, with at most one ticked', async () => {
    env.serve = await startServe();
    const { web, shop } = await twoProjects(env.serve);
    writeTree(web, { 'AGENTS.md': '# web agents\nRun the tests.\n' });
    writeTree(shop, { 'AGENTS.md': '# shop agents\n' });
    symlinkSync('AGENTS.md', join(shop, 'CLAUDE.md'));
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.getByRole('button', { name: 'Lift and shift' }).click();
    const view = page.getByTestId('lift-view');
    await view.getByLabel('Source project').selectOption(web);
    await view.getByLabel('Destination project').selectOption(shop);
    await view.getByRole('button', { name: 'Load artifacts' }).click();
    await view.getByTestId('lift-artifacts').getByRole('button', { name: 'Plan' }).click();
    const plan = view.getByTestId('lift-plan');
    await plan.waitFor();

    const group = plan.getByTestId('lift-group');
    assert.equal(await group.count(), 1);
    assert.equal(await group.getAttribute('data-lands-in'), 'AGENTS.md');
    const claude = group.locator('li[data-rel="CLAUDE.md"]');
    const agents = group.locator('li[data-rel="AGENTS.md"]');
    assert.equal(await plan.locator('li[data-rel="AGENTS.md"]').count(), 1, 'AGENTS.md is listed once');
    assert.match(await claude.getByTestId('lift-target-note').textContent(), /through a link, into AGENTS\.md/);
    assert.equal(await claude.getByRole('checkbox').isChecked(), false);
    assert.equal(await agents.getByRole('checkbox').isChecked(), false);
    await claude.getByRole('checkbox').check();
    await agents.getByRole('checkbox').check();
    assert.equal(await claude.getByRole('checkbox').isChecked(), false, 'ticking one unticks the other');
    await agents.getByRole('checkbox').uncheck();

    // Only the skill is written; the linked file keeps the destination's text.
    await plan.getByRole('button', { name: 'Write 1 ticked file' }).click();
    await view.getByTestId('lift-result').waitFor();
    assert.equal(readFileSync(join(shop, 'AGENTS.md'), 'utf8'), '# shop agents\n');
    assert.ok(lstatSync(join(shop, 'CLAUDE.md')).isSymbolicLink());
    assert.deepEqual(pageErrors(problems), []);
  });
});
