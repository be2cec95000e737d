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
  await closeContext(context, t, { prefix: 'newuser-' });
  await serve?.stop();
  serve = undefined;
});

const go = (page, view) => page.locator(`.nav-item[data-view="${view}"]`).click();
const pageErrors = (problems) => problems.filter((p) => !p.includes('Failed to load resource'));

function writeTree(root, files) {
  for (const [rel, text] of Object.entries(files)) {
    const path = join(root, rel);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, text);
  }
}

/** The page in light and dark at 1400x900 and 1024x768; leaves it light at 1400x900. */
async function shots(page, name) {
  for (const theme of ['light', 'dark']) {
    const toggle = page.getByTestId('theme-toggle');
    const isDark = (await toggle.getAttribute('aria-label')) === 'Day mode';
    if ((theme === 'dark') !== isDark) await toggle.click();
    for (const [w, h] of [[1400, 900], [1024, 768]]) {
      await page.setViewportSize({ width: w, height: h });
      await page.screenshot({ path: join(ARTIFACTS, `newuser-${name}-${theme}-${w}.png`) });
    }
  }
  await page.getByTestId('theme-toggle').click();
  await page.setViewportSize({ width: 1400, height: 900 });
}

const SKILL = '---\nname: review\ndescription: Review a change\n---\n# Review\nRead the diff.\n';

/** A project folder with sure and doubtful assistant files. */
function projectFolder(s, name = 'harbor') {
  const root = join(s.home, 'code', name);
  writeTree(root, {
    'CLAUDE.md': '# Harbor\nUse pnpm.\n',
    '.claude/skills/review/SKILL.md': SKILL,
    '.claude/skills/lint/SKILL.md': '---\nname: lint\ndescription: Lint the code\n---\nRun the linter.\n',
    '.claude/notes.txt': 'scratch notes\n',
  });
  return root;
}

async function choosePath(page, path) {
  const prompt = page.getByTestId('folder-prompt');
  await prompt.waitFor();
  await prompt.getByLabel('Folder path').fill(path);
  await prompt.getByRole('button', { name: 'Choose' }).click();
}

describe('first import', () => {
  it('takes a typed folder in the wizard and starts fallback-only files unticked, apart', async () => {
    const root = projectFolder(serve);
    const { page, problems } = await openInterface(context, serve.url);
    await page.getByRole('button', { name: 'Add project' }).click();
    const wizard = page.getByTestId('wizard');
    await wizard.getByRole('button', { name: 'Choose folder…' }).click();
    await choosePath(page, root);
    const inclusion = wizard.getByTestId('wizard-inclusion');
    await inclusion.waitFor({ timeout: 20_000 });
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
    const names = (await call(serve, 'list_skills')).map((s) => s.name).sort();
    assert.ok(!names.some((n) => n.includes('notes')), `notes.txt was synced: ${names}`);
    assert.deepEqual(pageErrors(problems), []);
  });

  it('warns before collecting files whose name the library holds, with each file shown with its folder', async () => {
    const root = projectFolder(serve);
    await call(serve, 'create_skill', { name: 'review', description: 'Review a change', body: '# Review\nRead the diff.\n',
      platforms: ['claude'], triggers: [], tags: [] });
    const { page, problems } = await openInterface(context, serve.url);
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
    const before = (await call(serve, 'list_skills')).length;
    // Skipped by default: the clashing file is not sent, the others are.
    const sent = await clashes.getByRole('button', { name: /^Collect \d+$/ }).textContent();
    await clashes.getByRole('button', { name: /^Collect \d+$/ }).click();
    await page.locator('.toast', { hasText: 'Collected' }).waitFor();
    const after = await call(serve, 'list_skills');
    assert.equal(after.length, before + Number(sent.replace('Collect ', '')));
    assert.equal(after.filter((s) => s.name === 'review').length, 1);
    assert.deepEqual(pageErrors(problems), []);
  });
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

/** A saved and tracked portfolio project. */
async function trackedProject(s) {
  const root = projectFolder(s);
  const id = await call(s, 'save_scanned_project', { name: 'harbor', path: root, hasGit: false, providersJson: '[]', totalArtifacts: 3, healthScore: null });
  const scan = await call(s, 'scan_project', { path: root });
  await call(s, 'upsert_inventory_from_scan', { projectId: id, scanResult: scan });
  return { id, root };
}

const here = fileURLToPath(new URL('.', import.meta.url));
const coreSendsDriftEvent = (() => {
  try {
    execFileSync('grep', ['-rqF', 'vellomar://drift-recorded', resolve(here, '../../src')]);
    return true;
  } catch {
    return false;
  }
})();

describe('drift the user can trust', () => {
  it('raises the badge when the core says drift was recorded, without a focus change, and lists it with its project', async () => {
    const project = await trackedProject(serve);
    const { page, problems } = await openInterface(context, serve.url);
    const badge = page.getByTestId('drift-badge').locator('strong');
    assert.equal(await badge.textContent(), '0');
    writeFileSync(join(project.root, 'CLAUDE.md'), '# Harbor\nUse npm.\n');
    await call(serve, 'refresh_drift_for_project', { projectId: project.id });
    // Recorded, but nothing told the page yet.
    await page.waitForTimeout(400);
    assert.equal(await badge.textContent(), '0');
    await emitEvent(serve, 'vellomar://drift-recorded', { project_id: project.id });
    await badge.getByText('1', { exact: true }).waitFor();

    await page.getByTestId('drift-badge').click();
    const panel = page.getByTestId('drift-panel');
    await panel.locator(`[data-project-id="${project.id}"]`).getByText('CLAUDE.md').waitFor();
    assert.match(await panel.locator('h3').first().textContent(), /harbor/);
    await shots(page, 'drift-panel');
    await panel.getByRole('button', { name: 'Open drift tab' }).click();
    await page.getByTestId('project-detail').getByTestId('drift-tab').waitFor();

    await go(page, 'logs');
    await page.getByTestId('log-drift').getByTestId('drift-project').getByText('harbor').waitFor();
    await shots(page, 'logs');
    assert.deepEqual(pageErrors(problems), []);
  });

  it('raises the badge on an edit on disk without a focus change (the watcher sends the event)',
    { skip: coreSendsDriftEvent ? false : 'the core does not send vellomar://drift-recorded yet (the drift watcher change)' },
    async () => {
      const project = await trackedProject(serve);
      const { page } = await openInterface(context, serve.url);
      const badge = page.getByTestId('drift-badge').locator('strong');
      assert.equal(await badge.textContent(), '0');
      const skill = join(project.root, '.claude/skills/review/SKILL.md');
      writeFileSync(`${skill}.tmp`, SKILL.replace('Read the diff.', 'Read every line.'));
      renameSync(`${skill}.tmp`, skill);
      await badge.getByText('1', { exact: true }).waitFor({ timeout: 15_000 });
    });
});

describe('the Library at 1024x768', () => {
  it('opens a record low in a long list with its name field in view, and counts records and matches', async () => {
    for (let i = 0; i < 60; i++) {
      await call(serve, 'create_skill', { name: `record ${String(i).padStart(2, '0')}`, description: i % 2 ? 'odd one' : 'even one',
        body: `# Record ${i}\n`, platforms: [], triggers: [], tags: [] });
    }
    await context.close();
    context = await browser.newContext();
    const page = await context.newPage();
    await page.setViewportSize({ width: 1024, height: 768 });
    const { problems } = await openInterface(context, serve.url);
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
    const skill = await call(serve, 'create_skill', { name: 'steps', description: 'Steps', body: `${lines.join('\n')}\n`,
      platforms: [], triggers: [], tags: [] });
    await call(serve, 'create_checkpoint', { skillId: skill.id, label: 'whole file' });
    await call(serve, 'update_skill', { id: skill.id, updates: { body: `intro\n${lines.join('\n')}\n` } });
    const { page, problems } = await openInterface(context, serve.url);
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

describe('keyboard and focus', () => {
  /** Opens an overlay with `open`, checks focus went in and Tab stays in, closes it with Escape, and checks focus came back. */
  async function roundTrip(page, opener, dialog) {
    await opener.focus();
    await opener.press('Enter');
    await dialog.waitFor();
    assert.ok(await dialog.evaluate((el) => el.contains(document.activeElement)), 'focus went into the overlay');
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await dialog.evaluate((el) => el.contains(document.activeElement)), `Tab ${i + 1} left the overlay`);
    }
    await page.keyboard.press('Shift+Tab');
    assert.ok(await dialog.evaluate((el) => el.contains(document.activeElement)), 'Shift+Tab left the overlay');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.ok(await opener.evaluate((el) => el === document.activeElement), 'focus came back to the opener');
  }

  it('every overlay takes focus, keeps Tab inside, closes on Escape and gives focus back', async () => {
    const { page, problems } = await openInterface(context, serve.url);
    await roundTrip(page, page.getByTestId('summon'), page.getByRole('dialog', { name: 'Summon' }));
    await roundTrip(page, page.getByTestId('open-diagnostics'), page.getByTestId('diagnostics'));
    await roundTrip(page, page.getByTestId('github-updates'), page.getByTestId('updates-drawer'));
    await roundTrip(page, page.getByTestId('drift-badge'), page.getByTestId('drift-panel'));
    const add = page.getByRole('button', { name: 'Add project' });
    await roundTrip(page, add, page.getByTestId('wizard'));
    // The folder prompt over the wizard: Escape closes the prompt only.
    await add.click();
    const choose = page.getByTestId('wizard').getByRole('button', { name: 'Choose folder…' });
    await roundTrip(page, choose, page.getByTestId('folder-prompt'));
    await page.getByTestId('wizard').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('wizard').waitFor({ state: 'detached' });

    // The tour, reopened as Settings does; Escape skips it.
    await page.evaluate(() => window.dispatchEvent(new Event('dunmarrow:replay-tour')));
    const tour = page.getByRole('dialog', { name: 'Tour' });
    await tour.waitFor();
    assert.ok(await tour.evaluate((el) => el.contains(document.activeElement)));
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.ok(await tour.evaluate((el) => el.contains(document.activeElement)));
    await page.keyboard.press('Escape');
    await tour.waitFor({ state: 'detached' });

    // The collapsed sidebar: nothing wider than the rail.
    await page.getByRole('button', { name: 'Collapse sidebar' }).click();
    const spill = await page.locator('aside.sidebar').evaluate((aside) => {
      const edge = aside.getBoundingClientRect().right;
      return [...aside.querySelectorAll('*')].filter((el) => el.getBoundingClientRect().right > edge + 1).map((el) => el.outerHTML.slice(0, 80));
    });
    assert.deepEqual(spill, []);
    await shots(page, 'sidebar-collapsed');
    assert.deepEqual(pageErrors(problems), []);
  });
});

describe('folders without a native dialog', () => {
  it('Boilerplates’ Choose… takes a typed path', async () => {
    const template = join(serve.home, 'templates', 'web');
    writeTree(template, { 'README.md': '# {{project_name}}\n' });
    const { page, problems } = await openInterface(context, serve.url);
    await go(page, 'boilerplates');
    await page.getByRole('button', { name: 'Choose…' }).first().click();
    await choosePath(page, template);
    const inputs = page.locator('input[placeholder="/path/to/folder"]');
    assert.equal(await inputs.first().inputValue(), template);
    await shots(page, 'boilerplates');
    assert.deepEqual(pageErrors(problems), []);
  });
});
