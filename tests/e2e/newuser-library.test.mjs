// What a new user meets, walked in a real browser against the real core: the wizard's first import
// and Collect beside an existing library, the one-click registration of a portfolio project, the
// drift badge following the watcher, the Library at 1024x768, the version history, keyboard use of
// every overlay, and typed folder paths where no dialog exists. Screenshots in light and dark at
// 1400x900 and 1024x768 go to the artifacts folder.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { browserTests, callCore as call, openInterface } from './support.mjs';
import { go, pageErrors, shots } from './newuser-support.mjs';

const env = browserTests({ serve: 'test', serveOptions: { args: ['--test-events'] }, prefix: 'newuser-library-' });

describe('the Library at 1024x768', () => {
  it('opens a record low in a long list with its name field in view, and counts records and matches', async () => {
    for (let i = 0; i < 60; i++) {
      await call(env.serve, 'create_skill', { name: `record ${String(i).padStart(2, '0')}`, description: i % 2 ? 'odd one' : 'even one',
        body: `# Record ${i}\n`, platforms: [], triggers: [], tags: [] });
    }
    await env.context.close();
    env.context = await env.browser.newContext();
    const page = await env.context.newPage();
    await page.setViewportSize({ width: 1024, height: 768 });
    const { problems } = await openInterface(env.context, env.serve.url);
    await go(page, 'library');
    const count = page.getByTestId('library-count');
    await count.getByText('60 records', { exact: true }).waitFor();
    const item = page.getByTestId('skill-list').locator('.skill-item', { hasText: 'record 55' });
    await item.scrollIntoViewIfNeeded();
    await item.click();
    const name = page.getByRole('form', { name: 'Skill editor' }).getByLabel('Name');
    await page.waitForFunction(() => document.querySelector('form[aria-label="Skill editor"] input')?.value === 'record 55');
    const box = await name.boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 768, `name field out of view: ${JSON.stringify(box)}`);
    // The list kept its place: the opened record is still visible beside the editor.
    const row = await item.boundingBox();
    assert.ok(row && row.y >= 0 && row.y + row.height <= 768, `list lost its place: ${JSON.stringify(row)}`);

    await page.getByLabel('Search the library').fill('odd');
    await count.getByText('30 of 60 records match').waitFor();
    await page.getByLabel('Search the library').fill('colour:red');
    await page.getByTestId('unknown-key').getByText('“colour:” is not a search key', { exact: false }).waitFor();
    await page.getByLabel('Search the library').fill('');
    await shots(page, 'library');
    assert.deepEqual(pageErrors(problems), []);
  });
});

describe('version history', () => {
  it('compares an auto-saved body with a whole-file checkpoint by their bodies, aligned, with unchanged runs folded', async () => {
    const lines = Array.from({ length: 20 }, (_, i) => `line ${i + 1}`);
    const skill = await call(env.serve, 'create_skill', { name: 'steps', description: 'Steps', body: `${lines.join('\n')}\n`,
      platforms: [], triggers: [], tags: [] });
    await call(env.serve, 'create_checkpoint', { skillId: skill.id, label: 'whole file' });
    await call(env.serve, 'update_skill', { id: skill.id, updates: { body: `intro\n${lines.join('\n')}\n` } });
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await go(page, 'library');
    await page.getByTestId('skill-list').locator('.skill-item', { hasText: 'steps' }).click();
    await page.getByRole('tab', { name: 'History' }).click();
    const diff = page.getByTestId('version-diff');
    await diff.waitFor();
    await diff.getByTestId('bodies-only').waitFor();
    // One inserted line: one changed row, the rest aligned and folded.
    assert.equal(await diff.locator('tr[data-changed]').count(), 1);
    assert.equal(await diff.locator('tr[data-changed] td[data-side="new"]').textContent(), 'intro');
    assert.match(await diff.locator('.diff-gap').last().textContent(), /17 unchanged lines/);
    await shots(page, 'history');
    assert.deepEqual(pageErrors(problems), []);
  });
});

