// The interface in a real browser against the real core (`dunmarrow-harness serve`).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { browserTests, TITLE, diagnosticSources, openInterface } from './support.mjs';

const VIEWS = [
  ['portfolio', '01', 'Portfolio', 'overview'],
  ['projects', '02', 'Projects', 'tracked repositories'],
  ['library', '03', 'Library', 'flow + edit · one place'],
  ['boilerplates', '04', 'Boilerplates', 'scaffold a new project'],
  ['audit', '05', 'Audit', 'your setup + each project, scored'],
  ['system', '06', 'System', 'root configs across editors'],
  ['sessions', '07', 'Sessions', 'skill usage from local transcripts'],
  ['logs', '08', 'Logs', 'recent activity'],
  ['settings', '09', 'Settings', 'preferences'],
];

const env = browserTests({});

async function currentView(page) {
  return {
    view: await page.getByTestId('main').getAttribute('data-view'),
    title: await page.getByTestId('view-title').textContent(),
    folio: await page.getByTestId('title-folio').textContent(),
  };
}

describe('the interface in a browser', () => {
  it('loads with its title, the sidebar and no console error', async () => {
    const { page, problems } = await openInterface(env.context, env.serve.url);
    assert.equal(await page.title(), TITLE);
    const items = page.locator('nav[aria-label="Views"] .nav-item');
    assert.equal(await items.count(), 9);
    const texts = await items.allTextContents();
    VIEWS.forEach(([, folio, title, hint], i) => assert.equal(texts[i], `${folio}${title}${hint}`));
    assert.deepEqual(await currentView(page), { view: 'portfolio', title: 'Portfolio', folio: '01' });
    // The token left the address bar once the page had it.
    assert.equal(new URL(page.url()).search, '');
    // openInterface waited for every start-up call's answer and the page's own mark that start-up
    // is done, so every problem those calls could cause is already recorded.
    assert.deepEqual(problems, []);
    // Fonts come from the page's own origin.
    const fonts = await page.evaluate(() =>
      performance.getEntriesByType('resource').map((e) => e.name).filter((n) => /\.woff2?$/.test(n)),
    );
    for (const font of fonts) assert.equal(new URL(font).origin, env.serve.origin);
  });

  it('switches the theme and keeps it across a reload', async () => {
    const { page, problems } = await openInterface(env.context, env.serve.url);
    const html = page.locator('html');
    assert.equal(await html.getAttribute('data-theme'), 'light');
    const toggle = page.getByTestId('theme-toggle');
    assert.equal(await toggle.textContent(), 'Night mode');
    const lightBackground = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await toggle.click();
    assert.equal(await html.getAttribute('data-theme'), 'dark');
    assert.equal(await toggle.textContent(), 'Day mode');
    assert.equal(await page.evaluate(() => localStorage.getItem('vellomar:theme')), 'dark');
    assert.notEqual(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), lightBackground);
    await page.reload();
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
    await page.getByTestId('theme-toggle').click();
    assert.equal(await page.evaluate(() => localStorage.getItem('vellomar:theme')), 'light');
    assert.deepEqual(problems, []);
  });

  it('navigates through the sidebar, the palette and the view aliases', async () => {
    const { page, problems } = await openInterface(env.context, env.serve.url);
    for (const [id, folio, title, hint] of VIEWS) {
      await page.locator(`.nav-item[data-view="${id}"]`).click();
      assert.deepEqual(await currentView(page), { view: id, title, folio });
      assert.equal(await page.getByTestId('view-subtitle').textContent(), hint);
      assert.equal(await page.locator(`.nav-item[data-view="${id}"]`).getAttribute('aria-current'), 'page');
    }
    // Summon with Ctrl+K, then pick Settings from the keyboard.
    await page.locator('.nav-item[data-view="portfolio"]').click();
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Summon' });
    await palette.waitFor();
    assert.deepEqual(await palette.locator('.palette-item > span:first-child').allTextContents(), [
      'New skill',
      'Commission a project',
      'Settings',
    ]);
    await page.keyboard.type('sett');
    await page.keyboard.press('Enter');
    assert.equal((await currentView(page)).view, 'settings');
    // Old ids still open their views: "atlas" the library, "setup" the audit.
    for (const [alias, view] of [['atlas', 'library'], ['setup', 'audit']]) {
      await page.evaluate((id) => sessionStorage.setItem('dunmarrow:view', id), alias);
      await page.reload();
      assert.equal((await currentView(page)).view, view);
    }
    assert.deepEqual(problems, []);
  });

  it('opens the portfolio when the stored view no longer exists', async () => {
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.locator('.nav-item[data-view="logs"]').click();
    await page.evaluate(() => sessionStorage.setItem('dunmarrow:view', 'retired-view'));
    await page.reload();
    assert.deepEqual(await currentView(page), { view: 'portfolio', title: 'Portfolio', folio: '01' });
    assert.deepEqual(problems, []);
  });

  it('puts a failing command into diagnostics and keeps the page working', async () => {
    const { page, problems } = await openInterface(env.context, env.serve.url);
    const before = (await diagnosticSources(page)).length;
    await page.locator('.nav-item[data-view="settings"]').click();
    await page.getByLabel('Anthropic API key').fill('definitely-not-a-key');
    await page.getByLabel('Anthropic API key').press('Enter');
    const toast = page.locator('.toast.error');
    await toast.first().waitFor();
    const entries = await diagnosticSources(page);
    assert.equal(entries.length, before + 1);
    assert.equal(entries[0].source, 'set_anthropic_key');
    assert.equal(entries[0].message, (await toast.first().textContent()).trim());
    assert.match(entries[0].message, /Anthropic API key/i);
    assert.equal(await page.getByTestId('diagnostics-count').textContent(), String(before + 1));
    // Still alive: navigation goes on.
    await page.locator('.nav-item[data-view="library"]').click();
    assert.equal((await currentView(page)).view, 'library');
    assert.deepEqual(problems, []);
  });

  it('shows the marketplace, reached by id only, as not configured without sending anything', async () => {
    const { page, problems } = await openInterface(env.context, env.serve.url);
    assert.equal(await page.locator('.nav-item[data-view="marketplace"]').count(), 0);
    const outside = [];
    page.on('request', (r) => {
      if (new URL(r.url()).origin !== env.serve.origin) outside.push(r.url());
    });
    await page.evaluate(() => sessionStorage.setItem('dunmarrow:view', 'marketplace'));
    await page.reload();
    assert.equal(await page.getByTestId('marketplace-error').textContent(), 'Registry not configured');
    assert.deepEqual(outside, []);
    assert.deepEqual(problems, []);
  });

  it('shows the seven-step tour on the first start only', async () => {
    const { page, problems } = await openInterface(env.context, env.serve.url, { skipTour: false });
    const tour = page.getByRole('dialog', { name: 'Tour' });
    const steps = [];
    for (let i = 0; i < 7; i++) {
      steps.push(await tour.getAttribute('data-step'));
      await tour.getByRole('button', { name: i === 6 ? 'Begin' : 'Next' }).click();
    }
    assert.deepEqual(steps, ['welcome', 'problem', 'compile', 'demo', 'drift', 'score', 'start']);
    assert.equal(await tour.count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('vellomar:onboarding:v1:complete')), '1');
    await page.reload();
    await page.getByTestId('main').waitFor();
    assert.equal(await page.getByRole('dialog', { name: 'Tour' }).count(), 0);
    assert.deepEqual(problems, []);
  });

  it('writes, finds and deletes a library record through the real core', async () => {
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.keyboard.press('Control+k');
    await page.getByRole('dialog', { name: 'Summon' }).getByText('New skill').click();
    const editor = page.getByRole('form', { name: 'Skill editor' });
    await editor.getByLabel('Name').fill('Review checklist');
    await editor.getByLabel('Description').fill('What to look at in a pull request');
    await editor.getByLabel('Tags (comma separated)').fill('quality, git');
    await editor.getByLabel('Body (Markdown)').fill('# Review\n\n- tests first');
    await editor.getByRole('button', { name: 'Create' }).click();
    const list = page.getByTestId('skill-list');
    await list.getByText('Review checklist').waitFor();
    await page.getByLabel('Search the library').fill('tag:quality');
    assert.equal(await list.locator('.skill-item').count(), 1);
    await page.getByLabel('Search the library').fill('tag:nothing');
    // The list follows a moment after typing stops.
    await list.getByText('Nothing matches.').waitFor();
    assert.equal(await list.locator('.skill-item').count(), 0);
    await page.getByLabel('Search the library').fill('');
    await list.getByText('Review checklist').click();
    await editor.getByRole('button', { name: 'Delete…' }).click();
    await editor.getByRole('button', { name: 'Delete for good' }).click();
    await list.getByText('The library is empty.').waitFor();
    assert.deepEqual(problems, []);
  });
});
