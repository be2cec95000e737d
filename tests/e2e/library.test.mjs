// The Library view in a real browser against the real core (`dunmarrow-harness serve`): versions,
// diff and restore, full-text search, folder import and writing records back to files.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserTests, openInterface } from './support.mjs';

const env = browserTests({ prefix: 'library-', fullPage: true });

async function openLibrary() {
  const opened = await openInterface(env.context, env.serve.url);
  await opened.page.locator('.nav-item[data-view="library"]').click();
  return opened;
}

/** Waits for the core's answer to `name` while `action` runs. */
async function answered(page, name, action) {
  const response = page.waitForResponse((r) => r.url().endsWith(`/invoke/${name}`));
  await action();
  const body = await (await response).json();
  assert.equal(body.ok, true, `${name} failed: ${JSON.stringify(body.error)}`);
  return body.value;
}

function filesNamed(root, name) {
  const found = [];
  for (const entry of readdirSync(root, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name === name) found.push(join(entry.parentPath ?? entry.path, entry.name));
  }
  return found;
}

describe('the Library view', () => {
  it('keeps versions of a body, shows them side by side, restores one and finds it by full text', async () => {
    const { page, problems } = await openLibrary();
    const list = page.getByTestId('skill-list');
    await page.getByRole('button', { name: 'New', exact: true }).click();
    const editor = page.getByRole('form', { name: 'Skill editor' });
    await editor.getByLabel('Name').fill('Release notes');
    await editor.getByLabel('Description').fill('How a release is announced');
    const body = editor.getByLabel('Body (Markdown)');
    await body.fill('# Release\n\nWrite the changelog by hand.\n');
    await answered(page, 'create_skill', () => editor.getByRole('button', { name: 'Create' }).click());
    await list.getByText('Release notes').waitFor();
    assert.equal(await list.locator('.skill-item .tag').first().textContent(), 'fresh');
    assert.match(await list.locator('.skill-item time').first().textContent(), /^(just now|1 min ago)$/);

    // Two body edits make two "auto-saved" versions, after the body the record was created with.
    const tableBody = '# Release\n\nWrite the changelog with the marmalade tool.\n\n| step | who |\n|---|---|\n| tag | lead |\n';
    await body.fill(tableBody);
    await answered(page, 'update_skill', () => editor.getByRole('button', { name: 'Save', exact: true }).click());
    await body.fill('# Release\n\nWrite the changelog with the zeppelin tool.\n\n| step | who |\n|---|---|\n| tag | lead |\n');
    await answered(page, 'update_skill', () => editor.getByRole('button', { name: 'Save', exact: true }).click());

    // No API key is set: the trigger test tab says why it cannot run.
    const tabs = page.getByRole('tablist', { name: 'Record' });
    assert.deepEqual(await tabs.getByRole('tab').allTextContents(), ['Edit', 'History', 'Trigger test']);
    await tabs.getByRole('tab', { name: 'Trigger test' }).click();
    await page.getByTestId('trigger-unavailable').getByText('It needs an Anthropic API key', { exact: false }).waitFor();

    await tabs.getByRole('tab', { name: 'History' }).click();
    const versions = page.getByTestId('version-list').locator('li');
    await versions.nth(2).waitFor();
    assert.equal(await versions.count(), 3);
    assert.match(await versions.nth(2).textContent(), /original/);
    const diff = page.getByTestId('version-diff');
    await diff.waitFor();
    assert.equal(await diff.locator('.diff-add').textContent(), '+1');
    assert.equal(await diff.locator('.diff-del').textContent(), '−1');
    const changed = diff.locator('tr[data-changed]');
    assert.equal(await changed.count(), 1);
    assert.equal(await changed.locator('td[data-side="old"]').textContent(), 'Write the changelog with the marmalade tool.');
    assert.equal(await changed.locator('td[data-side="new"]').textContent(), 'Write the changelog with the zeppelin tool.');
    // The unchanged lines stand beside each other, the table rows included.
    const unchanged = diff.locator('tbody tr:not([data-changed]):not(.diff-gap)');
    assert.ok((await unchanged.count()) >= 3);
    for (const row of await unchanged.all()) {
      assert.equal(await row.locator('td[data-side="old"]').textContent(), await row.locator('td[data-side="new"]').textContent());
    }

    // Restore the older version: its body comes back, and the replaced text becomes a backup version.
    const restored = await answered(page, 'restore_version', () => versions.nth(1).getByRole('button', { name: /^Restore/ }).click());
    // Byte for byte, the final newline and the table's rule lines included.
    assert.equal(restored.body, tableBody);
    // The list held three versions before the restore, so wait for the state the restore makes
    // (a fourth version, the backup first), not for one that was already true.
    await versions.first().locator('strong', { hasText: 'pre-restore backup' }).waitFor();
    assert.equal(await versions.count(), 4);
    await tabs.getByRole('tab', { name: 'Edit' }).click();
    assert.equal(await editor.getByLabel('Body (Markdown)').inputValue(), tableBody);

    // The qualifier search looks at names, descriptions, tags and triggers only; full text also
    // reads bodies, through the core's index, which followed the restore.
    const search = page.getByLabel('Search the library');
    await search.fill('marmalade');
    await list.getByText('Nothing matches.').waitFor();
    await page.getByLabel('Full text').check();
    await search.fill('marmal');
    await list.locator('.skill-item', { hasText: 'Release notes' }).waitFor();
    await search.fill('zeppelin');
    await list.getByText('Nothing matches.').waitFor();
    assert.equal(await list.locator('.skill-item').count(), 0);
    assert.deepEqual(problems, []);
  });

  it('imports a folder picked in the dialog and writes records back to their files', async () => {
    // The assistant folder in the throwaway home is one of the roots a record may be written back to.
    const folder = join(env.serve.home, '.claude', 'skills', 'team');
    mkdirSync(join(folder, 'nested'), { recursive: true });
    writeFileSync(join(folder, 'lint.md'), '---\nname: Lint rules\ndescription: What the linter enforces\ntags: [quality]\n---\n\nRun the linter before pushing.\n');
    writeFileSync(join(folder, 'nested', 'deploy.skill'), '---\nname: Deploy steps\ndescription: Shipping a build\n---\n\n1. Build\n2. Ship\n');
    writeFileSync(join(folder, 'notes.md'), 'No frontmatter here, so not a skill.\n');
    writeFileSync(join(folder, 'ignored.txt'), '---\nname: Not imported\n---\n');

    const { page, problems } = await openLibrary();
    // The window's folder dialog does not exist in the harness; the test answers it with the folder.
    await page.route('**/invoke/shell:dialog_open', (route) =>
      route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: folder }) }));
    const imported = await answered(page, 'import_from_directory', () => page.getByRole('button', { name: 'Import folder…' }).click());
    assert.deepEqual(imported.map((r) => r.name).sort(), ['Deploy steps', 'Lint rules']);
    await page.locator('.toast', { hasText: 'Imported 2 records' }).waitFor();
    const list = page.getByTestId('skill-list');
    await list.getByText('Deploy steps').waitFor();

    // Edit the description of the imported record, then write it back to its file.
    await list.getByText('Lint rules').click();
    const editor = page.getByRole('form', { name: 'Skill editor' });
    await editor.getByLabel('Description').fill('What the linter enforces, strictly');
    await answered(page, 'update_skill', () => editor.getByRole('button', { name: 'Save', exact: true }).click());
    const origin = await answered(page, 'sync_skill_to_origin', () => editor.getByRole('button', { name: 'Sync to origin' }).click());
    assert.equal(origin, join(folder, 'lint.md'));
    const written = readFileSync(origin, 'utf8');
    assert.match(written, /^---\nname: Lint rules\ndescription: .*strictly.*\n---\n\n/);
    assert.match(written, /Run the linter before pushing\.$/);

    // Save to disk writes the record into the library folder of the data directory.
    const saved = await answered(page, 'save_skill_to_disk', () => editor.getByRole('button', { name: 'Save to disk' }).click());
    assert.deepEqual(filesNamed(env.serve.data, 'Lint-rules.skill.md'), [saved]);
    assert.match(readFileSync(saved, 'utf8'), /Run the linter before pushing\./);

    // A record typed in by hand has no origin file to sync to.
    await page.getByRole('button', { name: 'New', exact: true }).click();
    await editor.getByLabel('Name').fill('Typed by hand');
    await answered(page, 'create_skill', () => editor.getByRole('button', { name: 'Create' }).click());
    assert.equal(await editor.getByRole('button', { name: 'Sync to origin' }).isDisabled(), true);

    // The graph shows the records between their kind and their assistants.
    await page.getByRole('button', { name: 'Graph', exact: true }).click();
    const graph = page.getByTestId('library-graph');
    await graph.waitFor();
    const x = async (id) => Number((await graph.locator(`[data-node="${id}"]`).getAttribute('transform')).match(/translate\(([-\d.]+)/)[1]);
    const skillNode = `skill:${imported.find((r) => r.name === 'Lint rules').id}`;
    assert.ok((await x('kind:skill')) < (await x(skillNode)));
    await answered(page, 'get_skill', () => graph.locator(`[data-node="${skillNode}"]`).click());
    await page.waitForFunction(() => document.querySelector('form[aria-label="Skill editor"] input')?.value === 'Lint rules');
    assert.equal(await editor.getByLabel('Name').inputValue(), 'Lint rules');
    assert.deepEqual(problems, []);
  });
});
