// Lift and shift, new projects from boilerplates and the wizard's bootstrap step in a real browser
// against the real core (`dunmarrow-harness serve`). The browser has no folder dialog, so folders
// are typed. The Smart mode's failure is driven by a loopback fake of the messages API.
import { afterEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserTests, ARTIFACTS, openInterface, startServe, callCore as call, writeTree } from './support.mjs';

let fake;

const env = browserTests({ serve: 'own', prefix: 'lift-', fullPage: true });
afterEach(async () => {
  await new Promise((r) => (fake ? fake.close(r) : r()));
  fake = undefined;
});

const go = (page, view) => page.locator(`.nav-item[data-view="${view}"]`).click();
const pageErrors = (problems) => problems.filter((p) => p.startsWith('pageerror'));

describe('boilerplates view', () => {
  it('fills placeholders, proposes my-new-project and shows the result with its failures', async () => {
    env.serve = await startServe();
    const bp = join(env.serve.home, 'templates', 'starter');
    writeTree(bp, {
      'README.md': '# {{ PROJECT_NAME }}\nby {{AUTHOR}} for {{TEAM}}\n',
      'src/index.ts': "export const name = '{{PROJECT_NAME}}';\n",
      '.env': 'TOKEN=secret\n',
    });
    const dest = join(env.serve.home, 'code', 'my-new-project');
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await go(page, 'boilerplates');
    const view = page.getByTestId('boilerplates-view');
    await view.getByLabel('Boilerplate folder').fill(bp);
    await view.getByRole('button', { name: 'Continue' }).click();

    const vars = view.getByTestId('boilerplate-variables');
    await vars.waitFor();
    assert.equal(await vars.getByLabel('PROJECT_NAME').inputValue(), 'my-new-project');
    await vars.getByLabel('AUTHOR').fill('Ada');
    await vars.getByRole('button', { name: 'Continue' }).click();

    const form = view.getByTestId('boilerplate-form');
    assert.equal(await form.getByLabel('Project name').inputValue(), 'my-new-project');
    await form.getByLabel('New project folder', { exact: true }).fill(dest);
    await form.getByRole('button', { name: 'Create project' }).click();

    const result = view.getByTestId('boilerplate-result');
    await result.waitFor();
    assert.match(await result.textContent(), /2 files copied, 0 artifacts deployed/);
    assert.match(await view.getByTestId('boilerplate-failures').textContent(), /Skipped \.env: credential files are not copied/);
    assert.equal(readFileSync(join(dest, 'README.md'), 'utf8'), '# my-new-project\nby Ada for {{TEAM}}\n');
    assert.equal(existsSync(join(dest, '.env')), false);
    const projects = await call(env.serve, 'list_projects');
    assert.deepEqual(projects.map((p) => [p.name, p.path, p.platform]), [['my-new-project', dest, 'claude']]);

    // A template without placeholders goes straight to the form; a non-empty folder is refused.
    await result.getByRole('button', { name: 'Start another' }).click();
    const plain = join(env.serve.home, 'templates', 'plain');
    writeTree(plain, { 'notes.txt': 'no placeholders\n' });
    await view.getByLabel('Boilerplate folder').fill(plain);
    await view.getByRole('button', { name: 'Continue' }).click();
    await form.waitFor();
    assert.equal(await view.getByTestId('boilerplate-variables').count(), 0);
    await form.getByLabel('New project folder', { exact: true }).fill(dest);
    await form.getByRole('button', { name: 'Create project' }).click();
    await view.getByRole('alert').waitFor();
    assert.equal(
      await view.getByRole('alert').textContent(),
      `Destination already exists and is not empty: ${dest}. Enable overwrite to proceed.`,
    );
    await page.setViewportSize({ width: 1024, height: 800 });
    await page.screenshot({ path: join(ARTIFACTS, 'lift-boilerplates-1024.png'), fullPage: true });
    assert.deepEqual(pageErrors(problems), []);
  });
});

describe('wizard bootstrap step', () => {
  it('suggests a stack from the description and sets the folder up without overwriting', async () => {
    env.serve = await startServe();
    const root = join(env.serve.home, 'code', 'fresh');
    writeTree(root, { 'package.json': '{}\n' });
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.getByRole('button', { name: 'Add project' }).click();
    const wizard = page.getByTestId('wizard');
    await wizard.getByRole('button', { name: 'Choose folder…' }).click();
    await page.getByTestId('folder-prompt').getByLabel('Folder path').fill(root);
    await page.getByTestId('folder-prompt').getByRole('button', { name: 'Choose' }).click();
    await wizard.getByTestId('wizard-inclusion').waitFor();
    await wizard.getByRole('button', { name: 'Continue without library sync' }).click();
    await wizard.getByTestId('wizard-ready').waitFor();
    await wizard.getByRole('button', { name: 'Set up for assistants…' }).click();

    const step = wizard.getByTestId('wizard-bootstrap');
    await step.waitFor();
    await step.getByLabel('Project description').fill('A React dashboard for the harbour');
    await page.waitForFunction(() => document.querySelector('[aria-label="Stack preset"]')?.value === 'react-ts');
    await step.getByLabel('Set up cursor').check();
    await step.getByLabel('Conventions').fill('- Be nice');
    await step.getByRole('button', { name: 'Set up folder' }).click();
    const result = step.getByTestId('bootstrap-result');
    await result.waitFor();
    assert.match(await result.textContent(), /Project bootstrapped: 4 directories, 2 files created/);
    assert.equal(readFileSync(join(root, 'CLAUDE.md'), 'utf8'),
      '# fresh\n\n## Description\nA React dashboard for the harbour\n\n## Coding Conventions\n- Be nice\n');
    assert.ok(statSync(join(root, '.cursor', 'rules')).isDirectory());

    writeFileSync(join(root, 'CLAUDE.md'), 'mine\n');
    await step.getByRole('button', { name: 'Set up folder' }).click();
    await page.waitForFunction(() => /2 directories, 0 files/.test(document.querySelector('[data-testid="bootstrap-result"]')?.textContent ?? ''));
    assert.equal(readFileSync(join(root, 'CLAUDE.md'), 'utf8'), 'mine\n');
    assert.deepEqual(pageErrors(problems), []);
  });
});

describe('lift and shift view', () => {
  async function twoProjects(s) {
    const web = join(s.home, 'code', 'web');
    const shop = join(s.home, 'code', 'shop');
    writeTree(web, {
      'CLAUDE.md': `# web\nRun from ${web}/scripts.\nThe web app (web) ships daily; web-app stays.\n`,
      '.claude/skills/review/SKILL.md': '---\nname: review\n---\nReview every change.\n',
    });
    writeTree(shop, { 'README.md': 'shop\n' });
    for (const [name, path] of [['web', web], ['shop', shop]])
      await call(s, 'save_scanned_project', { name, path, hasGit: false, providersJson: '[]', totalArtifacts: 0, healthScore: null });
    return { web, shop };
  }

  it('compares, plans type-based rewrites, shows them and writes them', async () => {
    env.serve = await startServe();
    const { web, shop } = await twoProjects(env.serve);
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.getByRole('button', { name: 'Lift and shift' }).click();
    const view = page.getByTestId('lift-view');
    await view.getByLabel('Source project').selectOption(web);
    await view.getByLabel('Destination project').selectOption(shop);
    await view.getByRole('button', { name: 'Compare' }).click();
    await view.getByTestId('lift-compare').waitFor();
    await view.getByRole('button', { name: 'Load artifacts' }).click();
    const list = view.getByTestId('lift-artifacts');
    await list.waitFor();
    assert.equal(await list.getByRole('radio', { name: 'Smart' }).isDisabled(), true, 'no key: no Smart mode');
    await list.getByRole('button', { name: 'Plan' }).click();
    const plan = view.getByTestId('lift-plan');
    await plan.waitFor();
    assert.match(await plan.locator('li[data-rel="CLAUDE.md"] label').textContent(), /rewritten/);
    assert.match(await plan.locator('li[data-rel=".claude/skills/review/SKILL.md"] label').textContent(), /copied verbatim/);
    await plan.getByRole('button', { name: 'Write 2 ticked files' }).click();
    await view.getByTestId('lift-result').waitFor();
    assert.match(await view.getByTestId('lift-result').textContent(), /2 written, 0 failed/);
    assert.equal(readFileSync(join(shop, 'CLAUDE.md'), 'utf8'),
      `# shop\nRun from ${shop}/scripts.\nThe shop app (shop) ships daily; web-app stays.\n`);
    assert.ok(existsSync(join(shop, '.claude/skills/review/SKILL.md')));
    await page.setViewportSize({ width: 1024, height: 800 });
    await page.screenshot({ path: join(ARTIFACTS, 'lift-view-1024.png'), fullPage: true });
    assert.deepEqual(pageErrors(problems), []);
  });

  it('falls back to the type-based mode with a notice when the Smart mode fails', async () => {
    const seen = [];
    fake = createServer((req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        seen.push({ path: req.url, body });
        res.writeHead(503, { 'content-type': 'application/json' });
        res.end('{"type":"error"}');
      });
    });
    await new Promise((r) => fake.listen(0, '127.0.0.1', r));
    env.serve = await startServe({ env: { DUNMARROW_ANTHROPIC_URL: `http://127.0.0.1:${fake.address().port}` } });
    await call(env.serve, 'set_anthropic_key', { key: 'sk-ant-e2e-key' });
    const { web, shop } = await twoProjects(env.serve);
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.getByRole('button', { name: 'Lift and shift' }).click();
    const view = page.getByTestId('lift-view');
    await view.getByLabel('Source project').selectOption(web);
    await view.getByLabel('Destination project').selectOption(shop);
    await view.getByRole('button', { name: 'Load artifacts' }).click();
    const list = view.getByTestId('lift-artifacts');
    await list.waitFor();
    assert.equal(await list.getByRole('radio', { name: 'Smart' }).isChecked(), true);
    await list.getByRole('button', { name: 'Plan' }).click();
    await view.getByTestId('lift-plan').waitFor();
    assert.equal(
      await view.getByTestId('lift-notice').textContent(),
      'Smart lift failed: Anthropic service error (503 Service Unavailable). Try again shortly. Switched to type-based mode.',
    );
    assert.equal(await list.getByRole('radio', { name: 'Type-based' }).isChecked(), true);
    assert.equal(seen.length, 1);
    assert.equal(seen[0].path, '/v1/messages');
    assert.deepEqual(pageErrors(problems), []);
  });
});
