// Registered projects and deployment in a real browser against the real core: a fixture project in
// the throwaway home that already holds user-written instruction files, a library skill made through
// the interface, deployed from the Projects view and from the Library view, then seen in the Logs view.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserTests, ARTIFACTS, openInterface, callCore as call } from './support.mjs';

const USER_AGENTS = '# House rules\n\nRun `make check` before every push.\n\n<!-- a note the user keeps -->\n';
const USER_GEMINI = 'Gemini: prefer small diffs.\r\nNever touch vendor/.\r\n';

let project;

const env = browserTests({
  prefix: 'deploy-',
  setUp: ({ serve }) => {
    project = join(serve.home, 'code', 'shopfront');
    mkdirSync(join(project, '.github'), { recursive: true });
    writeFileSync(join(project, 'AGENTS.md'), USER_AGENTS);
    writeFileSync(join(project, 'GEMINI.md'), USER_GEMINI);
  },
});

/** Calls a command the way the page does; resolves with the value or fails with the core's text. */
const go = (page, view) => page.locator(`.nav-item[data-view="${view}"]`).click();

async function createSkill(page, name) {
  await page.keyboard.press('Control+k');
  await page.getByRole('dialog', { name: 'Summon' }).getByText('New skill').click();
  const editor = page.getByRole('form', { name: 'Skill editor' });
  await editor.getByLabel('Name').fill(name);
  await editor.getByLabel('Description').fill('Checks a change before it is pushed');
  await editor.getByLabel('Triggers (comma separated)').fill('before push');
  await editor.getByLabel('Tags (comma separated)').fill('quality');
  await editor.getByLabel('Body (Markdown)').fill('Run the tests.\n\nRead the diff once more.');
  await editor.getByRole('button', { name: 'Create' }).click();
  await page.getByTestId('skill-list').getByText(name).waitFor();
}

describe('deployment through the interface', () => {
  it('registers a project, deploys a skill into it and shows the status and the log', async () => {
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await createSkill(page, 'Pre-push review');

    // Register the fixture folder for Codex.
    await go(page, 'projects');
    const form = page.getByRole('form', { name: 'Register a project' });
    await form.getByLabel('Folder').fill(project);
    await form.getByLabel('Project name').fill('Shopfront');
    const assistant = form.getByLabel('Assistant');
    const offered = await assistant.locator('option').allTextContents();
    assert.deepEqual([...offered].sort(), ['claude', 'codex', 'copilot', 'cursor', 'gemini', 'opencode', 'windsurf']);
    await assistant.selectOption('codex');
    await form.getByRole('button', { name: 'Register' }).click();
    const card = page.getByTestId('registered-project').filter({ hasText: 'Shopfront' });
    await card.waitFor();
    assert.equal(await card.getByTestId('project-platform').textContent(), 'codex');
    await card.getByTestId('project-status').getByText('Nothing assigned yet').waitFor();

    // Deploy the one skill.
    await card.getByLabel('Skill to deploy to Shopfront').selectOption({ label: 'Pre-push review' });
    await card.getByRole('button', { name: 'Deploy', exact: true }).click();
    const results = card.getByTestId('deploy-results');
    await results.getByText(/Deployed to .*AGENTS\.md/).waitFor();
    assert.match(await results.textContent(), /✓ Pre-push review/);
    await card.getByTestId('project-status').getByText('1 assigned').waitFor();
    assert.equal(await card.getByTestId('synced-names').textContent(), 'Pre-push review');

    // The user's text leads the file unchanged; the block follows after one blank line.
    const agents = readFileSync(join(project, 'AGENTS.md'), 'utf8');
    assert.ok(agents.startsWith(USER_AGENTS.trimEnd() + '\n\n<!-- dunmarrow:start platform=codex skill='), agents);
    assert.match(agents, /## Pre-push review\n/);
    assert.ok(agents.endsWith(' -->\n') && !agents.endsWith('\n\n'));

    // Deploy all redeploys the assigned skill in place: still one block.
    await card.getByRole('button', { name: 'Deploy all' }).click();
    await results.getByText(/✓ Pre-push review/).waitFor();
    const again = readFileSync(join(project, 'AGENTS.md'), 'utf8');
    assert.equal(again.split('dunmarrow:start').length - 1, 1);
    assert.ok(again.startsWith(USER_AGENTS.trimEnd()));

    // Sync all reports the one deployment.
    await page.getByRole('button', { name: 'Sync all' }).click();
    await page.getByTestId('sync-report').getByText('Last sync: 1 deployed, 0 failed.').waitFor();

    // The Logs view lists the skill among recent records and its deployment to one project.
    await go(page, 'logs');
    await page.getByTestId('log-skills').getByText('Pre-push review').waitFor();
    const deployed = page.getByTestId('log-deployments').locator('li').filter({ hasText: 'Pre-push review' });
    await deployed.waitFor();
    assert.match(await deployed.textContent(), /1 project · v/);
    assert.deepEqual(problems, []);
  });

  it('previews, deploys to a folder and maps a skill from the Library view', async () => {
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await go(page, 'library');
    await page.getByTestId('skill-list').getByText('Pre-push review').click();
    const panel = page.getByTestId('skill-deploy-panel');
    await panel.waitFor();

    // One preview per deployment target; Claude gives frontmatter, Cursor an .mdc file.
    const tabs = panel.getByRole('tablist', { name: 'Preview target' }).getByRole('tab');
    assert.deepEqual((await tabs.allTextContents()).sort(), ['claude', 'codex', 'copilot', 'cursor', 'gemini', 'opencode', 'windsurf']);
    await panel.getByTestId('preview-file-name').getByText('SKILL.md').waitFor();
    assert.match(await panel.getByTestId('compile-preview').textContent(), /^---\nname: Pre-push review\n/);
    await tabs.filter({ hasText: 'cursor' }).click();
    await panel.getByTestId('preview-file-name').getByText('pre-push-review.mdc').waitFor();

    // Deploy into the registered folder for Gemini: the user's CRLF text survives byte for byte.
    const form = panel.getByRole('form', { name: 'Deploy to a folder' });
    await form.getByLabel('Folder').fill(project);
    await form.getByLabel('Assistant').selectOption('gemini');
    await form.getByRole('button', { name: 'Deploy here' }).click();
    await panel.getByTestId('deploy-to-path-outcome').getByText(/^Deployed Pre-push review to .*GEMINI\.md$/).waitFor();
    const gemini = readFileSync(join(project, 'GEMINI.md'), 'utf8');
    assert.ok(gemini.startsWith(USER_GEMINI.trimEnd() + '\n\n<!-- dunmarrow:start platform=gemini skill='), JSON.stringify(gemini));

    // The map now holds the codex deployments and the gemini one; the folder is active.
    await panel.getByTestId('active-projects').getByText('Deployed in 1 project').waitFor();
    const rows = panel.getByTestId('deployment-map').locator('li');
    // The map reloads after the deploy answers; wait for the new row rather than read the old list.
    await rows.filter({ hasText: 'gemini' }).first().waitFor();
    // One row per folder, with every assistant that wrote into it.
    assert.equal(await rows.count(), 1);
    assert.match(await rows.first().textContent(), /gemini/);
    assert.match(await rows.first().textContent(), /codex/);
    await page.screenshot({ path: join(ARTIFACTS, 'deploy-map-one-row-per-folder.png') });

    // A folder outside every allowed root is refused with the guard's text, and nothing is written.
    await form.getByLabel('Folder').fill('/etc');
    await form.getByRole('button', { name: 'Deploy here' }).click();
    await panel.getByTestId('deploy-to-path-outcome').getByText(/^Refused/).waitFor();
    assert.deepEqual(problems, []);
  });
  it('reads, edits and lists deployments of the project in its detail page', async () => {
    // A rule file larger than a view carries (256 KiB).
    const big = 'Keep every change small.\n'.repeat(12_000);
    mkdirSync(join(project, '.cursor', 'rules'), { recursive: true });
    writeFileSync(join(project, '.cursor', 'rules', 'big.mdc'), big);
    await call(env.serve, 'save_scanned_project', {
      name: 'shopfront', path: project, hasGit: false,
      providersJson: JSON.stringify([{ id: 'codex', name: 'Codex', count: 1 }]), totalArtifacts: 2, healthScore: null,
    });
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.getByTestId('project-card').filter({ hasText: 'shopfront' }).getByRole('button', { name: 'Open' }).click();
    const detail = page.getByTestId('project-detail');
    await detail.waitFor();

    // AGENTS.md and GEMINI.md are rule files; open AGENTS.md, edit and save it.
    await detail.getByRole('tab', { name: 'Rules' }).click();
    const tab = detail.getByTestId('artifact-tab-rules');
    await tab.getByRole('button', { name: /^GEMINI\.md/ }).waitFor();
    // AGENTS.md is read by codex and opencode: one entry naming both.
    const agentsEntry = tab.getByRole('button', { name: /^AGENTS\.md/ });
    assert.equal(await agentsEntry.count(), 1);
    assert.match(await agentsEntry.textContent(), /codex, opencode/);
    await agentsEntry.click();
    const text = tab.getByLabel('Artifact text');
    await text.waitFor();
    const before = readFileSync(join(project, 'AGENTS.md'), 'utf8');
    assert.equal(await text.inputValue(), before);
    await text.fill(before + '\nOne more rule by hand.\n');
    await tab.getByRole('button', { name: 'Save' }).click();
    await page.locator('.toast').getByText('Saved').waitFor();
    assert.equal(readFileSync(join(project, 'AGENTS.md'), 'utf8'), before + '\nOne more rule by hand.\n');

    // The big file's text is not read into the view, so nothing is offered for editing: saving
    // would have put the (empty) text in its place.
    await tab.getByRole('button', { name: /^\.cursor\/rules\/big\.mdc/ }).click();
    await tab.getByTestId('artifact-too-large').waitFor();
    assert.equal(await tab.getByLabel('Artifact text').count(), 0);
    assert.equal(await tab.getByRole('button', { name: 'Save' }).count(), 0);
    assert.equal(readFileSync(join(project, '.cursor', 'rules', 'big.mdc'), 'utf8'), big);

    // The deployments tab lists the codex and gemini deployments, newest first.
    await detail.getByRole('tab', { name: 'Deployments' }).click();
    const history = detail.getByTestId('deployment-history').locator('li');
    await history.first().waitFor();
    const rows = await history.allTextContents();
    assert.match(rows[0], /Pre-push review.*gemini/);
    assert.ok(rows.some((r) => /codex/.test(r)));
    // AGENTS.md was edited after its last deployment.
    await detail.getByTestId('deploy-drift').getByText('changed since deploy').first().waitFor();
    // One row for AGENTS.md, named after the assistant that wrote it, never "opencode · never deployed".
    const agentsRows = detail.getByTestId('deploy-drift').locator('li', { hasText: 'AGENTS.md' });
    assert.equal(await agentsRows.count(), 1);
    assert.match(await agentsRows.first().textContent(), /codex/);
    assert.doesNotMatch(await agentsRows.first().textContent(), /never deployed/);
    await page.screenshot({ path: join(ARTIFACTS, 'deploy-drift-one-row-per-file.png'), fullPage: true });
    assert.deepEqual(problems, []);
  });
});
