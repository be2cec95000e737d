// What a new user meets, walked in a real browser against the real core: the wizard's first import
// and Collect beside an existing library, the one-click registration of a portfolio project, the
// drift badge following the watcher, the Library at 1024x768, the version history, keyboard use of
// every overlay, and typed folder paths where no dialog exists. Screenshots in light and dark at
// 1400x900 and 1024x768 go to the artifacts folder.
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ARTIFACTS, callCore as call, closeContext, emitEvent, launchBrowser, openInterface, startServe } from './support.mjs';
import { SKILL, choosePath, go, pageErrors, projectFolder, shots, writeTree } from './newuser-support.mjs';

let browser;
let context;
let serve;

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});
beforeEach(async () => {
  context = await browser.newContext();
  serve = await startServe({ args: ['--test-events'] });
});
afterEach(async (t) => {
  await closeContext(context, t, { prefix: 'newuser-projects-' });
  await serve?.stop();
  serve = undefined;
});

describe('one story for projects', () => {
  it('registers a portfolio project for deployment in one click, from its page and from its checklist', async () => {
    const root = projectFolder(serve);
    await call(serve, 'save_scanned_project', {
      name: 'harbor', path: root, hasGit: false, providersJson: JSON.stringify([{ id: 'claude', name: 'Claude Code', count: 3 }]),
      totalArtifacts: 3, healthScore: null,
    });
    const { page, problems } = await openInterface(context, serve.url);
    await go(page, 'projects');
    await page.getByTestId('projects-empty').getByText('Register for deployment', { exact: false }).waitFor();
    await shots(page, 'projects-empty');

    await go(page, 'portfolio');
    await page.getByTestId('project-card').filter({ hasText: 'harbor' }).getByRole('button', { name: 'Open' }).click();
    const detail = page.getByTestId('project-detail');
    // The checklist of an unregistered project says so in plain words, with the core's text below.
    await detail.getByRole('tab', { name: 'Health' }).click();
    const checklistError = detail.getByTestId('checklist-error');
    await checklistError.waitFor({ timeout: 20_000 });
    assert.match(await checklistError.locator('.core-error-said').textContent(), /not registered for deployment/);
    assert.match(await checklistError.locator('.core-error-text').textContent(), /^Details: /);
    await shots(page, 'checklist-unregistered');
    await checklistError.getByRole('button', { name: 'Register for deployment' }).click();
    await detail.getByTestId('checklist').waitFor();
    const registered = await call(serve, 'list_projects');
    assert.deepEqual(registered.map((p) => [p.name, p.path, p.platform]), [['harbor', root, 'claude']]);

    await detail.getByRole('tab', { name: 'Overview' }).click();
    await detail.getByTestId('registered').waitFor();
    assert.deepEqual(pageErrors(problems), []);
  });

  it('registers from the overview with one click', async () => {
    const root = projectFolder(serve, 'quay');
    await call(serve, 'save_scanned_project', { name: 'quay', path: root, hasGit: false, providersJson: '[]', totalArtifacts: 0, healthScore: null });
    const { page } = await openInterface(context, serve.url);
    await page.getByTestId('project-card').filter({ hasText: 'quay' }).getByRole('button', { name: 'Open' }).click();
    await page.getByTestId('tab-overview').getByRole('button', { name: 'Register for deployment' }).click();
    await page.getByTestId('tab-overview').getByTestId('registered').waitFor();
    await shots(page, 'project-overview');
    assert.equal((await call(serve, 'list_projects'))[0].path, root);
  });
});

