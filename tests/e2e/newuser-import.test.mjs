// What a new user meets, walked in a real browser against the real core: the wizard's first import
// and Collect beside an existing library, the one-click registration of a portfolio project, the
// drift badge following the watcher, the Library at 1024x768, the version history, keyboard use of
// every overlay, and typed folder paths where no dialog exists. Screenshots in light and dark at
// 1400x900 and 1024x768 go to the artifacts folder.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserTests, callCore as call, openInterface } from './support.mjs';
import { SKILL, choosePath, go, pageErrors, projectFolder, shots, writeTree } from './newuser-support.mjs';

const env = browserTests({ serve: 'test', serveOptions: { args: ['--test-events'] }, prefix: 'newuser-import-' });

describe('first import', () => {
  it('takes a typed folder in the wizard and starts fallback-only files unticked, apart', async () => {
    const root = projectFolder(env.serve);
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.getByRole('button', { name: 'Add project' }).click();
    const wizard = page.getByTestId('wizard');
    await wizard.getByRole('button', { name: 'Choose folder…' }).click();
    await choosePath(page, root);
    const inclusion = wizard.getByTestId('wizard-inclusion');
    await inclusion.waitFor();
    assert.equal(await wizard.locator('.error-text').count(), 0, 'no "dialog not found" text');
    const doubtful = inclusion.getByTestId('inclusion-doubtful');
    assert.match(await doubtful.locator('legend').textContent(), /^Probably not assistant files/);
    assert.equal(await doubtful.getByLabel('.claude/notes.txt').isChecked(), false);
    assert.equal(await doubtful.getByLabel('.claude/skills/review/SKILL.md').count(), 0);
    assert.equal(await inclusion.getByLabel('.claude/skills/review/SKILL.md').isChecked(), true);
    await shots(page, 'wizard-inclusion');
    // Continue: the doubtful file is left out of the library.
    await inclusion.getByRole('button', { name: /^Continue with/ }).click();
    await wizard.getByRole('button', { name: /^Sync \d+ files? to library$/ }).click();
    await wizard.getByTestId('wizard-ready').waitFor();
    const names = (await call(env.serve, 'list_skills')).map((s) => s.name).sort();
    assert.ok(!names.some((n) => n.includes('notes')), `notes.txt was synced: ${names}`);
    assert.deepEqual(pageErrors(problems), []);
  });

  it('warns before collecting files whose name the library holds, with each file shown with its folder', async () => {
    const root = projectFolder(env.serve);
    // Collecting reads only inside registered projects.
    await call(env.serve, 'add_project', { name: 'harbor', path: root, platform: 'claude' });
    await call(env.serve, 'create_skill', { name: 'review', description: 'Review a change', body: '# Review\nRead the diff.\n',
      platforms: ['claude'], triggers: [], tags: [] });
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await go(page, 'library');
    await page.getByRole('button', { name: 'Collect from a project…' }).click();
    const panel = page.getByTestId('collect-panel');
    await panel.getByLabel('Project folder').fill(root);
    await panel.getByRole('button', { name: 'List files' }).click();
    const files = panel.getByTestId('collect-files');
    await files.getByText('.claude/skills/review').waitFor();
    await files.getByText('.claude/skills/lint').waitFor();
    await panel.getByRole('button', { name: /^Collect \d+$/ }).click();
    const clashes = panel.getByTestId('collect-clashes');
    await clashes.waitFor();
    assert.match(await clashes.textContent(), /1 file has a name the library\s+already holds/);
    assert.match(await clashes.textContent(), /review\s*\.claude\/skills\/review/);
    await shots(page, 'collect-clashes');
    const before = (await call(env.serve, 'list_skills')).length;
    // Skipped by default: the clashing file is not sent, the others are.
    const sent = await clashes.getByRole('button', { name: /^Collect \d+$/ }).textContent();
    await clashes.getByRole('button', { name: /^Collect \d+$/ }).click();
    await page.locator('.toast', { hasText: 'Collected' }).waitFor();
    const after = await call(env.serve, 'list_skills');
    assert.equal(after.length, before + Number(sent.replace('Collect ', '')));
    assert.equal(after.filter((s) => s.name === 'review').length, 1);
    assert.deepEqual(pageErrors(problems), []);
  });
});

describe('folders without a native dialog', () => {
  it('Boilerplates’ Choose… takes a typed path', async () => {
    const template = join(env.serve.home, 'templates', 'web');
    writeTree(template, { 'README.md': '# {{project_name}}\n' });
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await go(page, 'boilerplates');
    await page.getByRole('button', { name: 'Choose…' }).first().click();
    await choosePath(page, template);
    const inputs = page.locator('input[placeholder="/path/to/folder"]');
    assert.equal(await inputs.first().inputValue(), template);
    await shots(page, 'boilerplates');
    assert.deepEqual(pageErrors(problems), []);
  });
});
