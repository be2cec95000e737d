// What a new user meets in the browser (`dunmarrow-harness serve`, which has no native dialogs and
// no release feed): typed folder paths wherever a dialog would open, a quiet updater state, the
// wizard's file counts, and views that open at their top. Screenshots at 1400x900 and 1024 wide.
import { after, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { browserTests, ARTIFACTS, diagnosticSources, openInterface, writeTree } from './support.mjs';

const env = browserTests({ serve: 'test', prefix: 'newcomer-' });

/** Screenshots of the page at the two widths the interface must fit. */
async function shoot(page, name) {
  await page.screenshot({ path: join(ARTIFACTS, `newcomer-${name}-1400.png`) });
  await page.setViewportSize({ width: 1024, height: 768 });
  await page.screenshot({ path: join(ARTIFACTS, `newcomer-${name}-1024.png`) });
  await page.setViewportSize({ width: 1400, height: 900 });
}

const go = (page, view) => page.locator(`.nav-item[data-view="${view}"]`).click();

it('offers a typed path where the folder dialog is missing, and imports from it', async () => {
  const folder = join(env.serve.home, '.claude', 'skills', 'team');
  writeTree(folder, { 'lint.md': '---\nname: Lint rules\ndescription: What the linter enforces\n---\n\nRun it.\n' });
  const { page, problems } = await openInterface(env.context, env.serve.url);
  await go(page, 'library');
  await page.getByRole('button', { name: 'Import folder…' }).click();
  const prompt = page.getByTestId('folder-prompt');
  await prompt.waitFor();
  await shoot(page, 'folder-prompt');
  await prompt.getByLabel('Folder path').fill(folder);
  await prompt.getByRole('button', { name: 'Choose' }).click();
  await page.locator('.toast', { hasText: 'Imported 1 record' }).waitFor();
  await page.getByTestId('skill-list').getByText('Lint rules').waitFor();

  // The project registration's "Browse…" takes a typed path the same way.
  await go(page, 'projects');
  const form = page.getByRole('form', { name: 'Register a project' });
  await form.getByRole('button', { name: /Browse/ }).click();
  await prompt.getByLabel('Folder path').fill(join(env.serve.home, 'code', 'shop'));
  await prompt.getByRole('button', { name: 'Choose' }).click();
  assert.equal(await form.getByLabel('Folder').inputValue(), join(env.serve.home, 'code', 'shop'));
  assert.equal(await page.locator('.toast.error').count(), 0);
  assert.deepEqual(problems.filter((p) => p.startsWith('pageerror')), []);
});

it('keeps a build without a release feed out of diagnostics and says so in Settings', async () => {
  const { page, problems } = await openInterface(env.context, env.serve.url);
  await go(page, 'settings');
  const updates = page.getByTestId('app-updates');
  // The interface asks the updater 15 s after start.
  await updates.getByText('This build has no release feed', { exact: false }).waitFor({ timeout: 40_000 });
  await updates.scrollIntoViewIfNeeded();
  await shoot(page, 'settings-updates');
  const sources = (await diagnosticSources(page)).map((e) => e.source);
  assert.ok(!sources.some((s) => s.startsWith('shell:updater')), sources.join(', '));
  assert.deepEqual(problems, []);
});

it('counts a shared instruction file once in the wizard and starts with every assistant on All', async () => {
  const root = join(env.serve.home, 'code', 'harbor');
  writeTree(root, {
    'AGENTS.md': '# Harbor\nRun the tests.\n',
    'CLAUDE.md': '# Harbor\nUse pnpm.\n',
    '.claude/skills/review/SKILL.md': '---\nname: review\ndescription: Review a change\n---\nRead the diff.\n',
  });
  const { page } = await openInterface(env.context, env.serve.url);
  await page.getByRole('button', { name: 'Add project' }).click();
  const wizard = page.getByTestId('wizard');
  await wizard.getByRole('button', { name: 'Choose folder…' }).click();
  await page.getByTestId('folder-prompt').getByLabel('Folder path').fill(root);
  await page.getByTestId('folder-prompt').getByRole('button', { name: 'Choose' }).click();
  const inclusion = wizard.getByTestId('wizard-inclusion');
  await inclusion.waitFor();
  for (const radio of await inclusion.getByRole('radio', { name: 'All' }).all()) assert.equal(await radio.isChecked(), true);
  assert.equal(await inclusion.locator('code', { hasText: /^AGENTS\.md$/ }).count(), 1);
  await shoot(page, 'wizard-inclusion');
  const go_on = inclusion.getByRole('button', { name: /Continue with \d+ files/ });
  const continueCount = Number((await go_on.textContent()).match(/(\d+)/)[1]);
  assert.equal(continueCount, 3);
  await go_on.click();
  const sync = wizard.getByRole('button', { name: /Sync \d+ files? to library/ });
  await sync.waitFor();
  assert.equal(Number((await sync.textContent()).match(/(\d+)/)[1]), continueCount);
});

it('opens each view at its top and gives the logs their width', async () => {
  const { page, problems } = await openInterface(env.context, env.serve.url);
  await go(page, 'settings');
  await page.getByTestId('main').evaluate((main) => main.scrollTo({ top: main.scrollHeight }));
  assert.ok((await page.getByTestId('main').evaluate((main) => main.scrollTop)) > 0);
  await go(page, 'logs');
  await page.getByTestId('log-deployments').waitFor();
  assert.equal(await page.getByTestId('main').evaluate((main) => main.scrollTop), 0);
  const widths = await page.locator('section.card[aria-label]').evaluateAll((cards) => cards.map((c) => c.clientWidth));
  for (const w of widths) assert.ok(w >= 380, `a Logs card is ${w} px wide`);
  await shoot(page, 'logs');
  assert.deepEqual(problems, []);
});

it('offers to register an unregistered folder when "Deploy here" is refused', async () => {
  const token = new URL(env.serve.url).searchParams.get('token');
  const created = await fetch(`${env.serve.origin}/invoke/create_skill`, {
    method: 'POST',
    headers: { 'X-Dunmarrow-Token': token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: 'Review', description: 'Review a change', body: 'Read the diff.', platforms: [], triggers: [], tags: [] }),
  }).then((r) => r.json());
  assert.equal(created.ok, true);
  const folder = join(env.serve.home, 'code', 'fresh');
  mkdirSync(folder, { recursive: true });
  const { page, problems } = await openInterface(env.context, env.serve.url);
  await go(page, 'library');
  await page.getByTestId('skill-list').getByText('Review', { exact: true }).click();
  const form = page.getByRole('form', { name: 'Deploy to a folder' });
  await form.getByLabel('Folder').fill(folder);
  await form.getByLabel('Assistant').selectOption('codex');
  await form.getByRole('button', { name: 'Deploy here' }).click();
  const offer = page.getByTestId('register-offer');
  await offer.waitFor();
  await offer.scrollIntoViewIfNeeded();
  await shoot(page, 'register-offer');
  await offer.getByRole('button', { name: 'Register it and deploy' }).click();
  await page.getByTestId('deploy-to-path-outcome').getByText(/^Deployed Review to .*AGENTS\.md$/).waitFor();
  assert.equal(await page.getByTestId('register-offer').count(), 0);
  assert.deepEqual(problems.filter((p) => p.startsWith('pageerror')), []);
});

it('fits the library graph into the view', async () => {
  const token = new URL(env.serve.url).searchParams.get('token');
  for (const [name, platforms] of [['Alpha', ['claude']], ['Beta', ['codex', 'cursor']], ['Gamma', ['gemini', 'claude', 'windsurf']]]) {
    await fetch(`${env.serve.origin}/invoke/create_skill`, {
      method: 'POST',
      headers: { 'X-Dunmarrow-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ name, description: `${name} things`, body: 'b', platforms, triggers: [], tags: [] }),
    });
  }
  const { page, problems } = await openInterface(env.context, env.serve.url);
  await go(page, 'library');
  await page.getByRole('button', { name: 'Graph', exact: true }).click();
  const graph = page.getByTestId('library-graph');
  await graph.waitFor();
  for (const width of [1400, 1024]) {
    await page.setViewportSize({ width, height: 900 });
    const frame = await graph.boundingBox();
    for (const node of await graph.locator('[data-node]').all()) {
      const b = await node.boundingBox();
      assert.ok(b.x >= frame.x - 1 && b.x + b.width <= frame.x + frame.width + 1, `node off the view at ${width}`);
    }
    await page.screenshot({ path: join(ARTIFACTS, `newcomer-graph-${width}.png`) });
  }
  assert.deepEqual(problems, []);
});

it('tells version history entries apart and keeps the diff inside its column', async () => {
  const token = new URL(env.serve.url).searchParams.get('token');
  const call = (name, args) =>
    fetch(`${env.serve.origin}/invoke/${name}`, {
      method: 'POST',
      headers: { 'X-Dunmarrow-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    }).then((r) => r.json());
  const created = await call('create_skill', { name: 'Notes', description: 'd', body: 'one', platforms: [], triggers: [], tags: [] });
  for (const body of ['one\ntwo', 'one\ntwo\nthree', 'one\nthree']) {
    const updated = await call('update_skill', { id: created.value.id, updates: { body } });
    assert.equal(updated.ok, true, JSON.stringify(updated));
  }
  const { page, problems } = await openInterface(env.context, env.serve.url);
  await go(page, 'library');
  await page.getByTestId('skill-list').getByText('Notes', { exact: true }).click();
  await page.getByRole('tab', { name: 'History' }).click();
  const entries = page.getByTestId('version-entry');
  await entries.first().waitFor();
  const texts = await entries.allTextContents();
  assert.ok(texts.length >= 2, texts.join(' | '));
  assert.equal(new Set(texts).size, texts.length, texts.join(' | '));
  for (const width of [1400, 1024]) {
    await page.setViewportSize({ width, height: 900 });
    const diff = page.getByTestId('version-diff');
    if (await diff.count()) {
      const box = await diff.boundingBox();
      const main = await page.getByTestId('main').boundingBox();
      assert.ok(box.x + box.width <= main.x + main.width + 1, `the diff overflows at ${width}`);
    }
    await page.screenshot({ path: join(ARTIFACTS, `newcomer-history-${width}.png`), fullPage: true });
  }
  assert.deepEqual(problems, []);
});
