// The drift tab, the title bar's drift badge and the Logs view's drift section in a real browser
// against the real core: files of a tracked project are edited on disk, a refresh finds them, the
// diff shows both texts, and each resolution takes the event out of the lists and the count.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { browserTests, ARTIFACTS, openInterface, callCore as call, waitUntil } from './support.mjs';

const env = browserTests({ serve: 'test', prefix: 'drift-', fullPage: true });

const CLAUDE_MD = '# Harbor\nUse pnpm.\nRun the tests first.\n';

/** A small repository in the harness's home folder, saved in the portfolio and tracked. */
async function trackedProject(s) {
  const root = join(s.home, 'code', 'harbor');
  const files = {
    'CLAUDE.md': CLAUDE_MD,
    '.claude/skills/review/SKILL.md': '---\nname: review\ndescription: Review a change\n---\n# Review\nRead the diff.\n',
    '.cursor/rules/rules-style.mdc': '---\ndescription: Style\n---\nTwo spaces.\n',
  };
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, rel)), { recursive: true });
    writeFileSync(join(root, rel), text);
  }
  const id = await call(s, 'save_scanned_project', {
    name: 'harbor', path: root, hasGit: false, providersJson: '[]', totalArtifacts: 3, healthScore: null,
  });
  const scan = await call(s, 'scan_project', { path: root });
  await call(s, 'upsert_inventory_from_scan', { projectId: id, scanResult: scan });
  return { id, root };
}

const pageErrors = (problems) => problems.filter((p) => !p.includes('Failed to load resource'));

describe('drift in the interface', () => {
  it('finds an edit, shows its diff, and resolves it out of the list and the badge', async () => {
    const project = await trackedProject(env.serve);
    const { page, problems } = await openInterface(env.context, env.serve.url);
    const badge = page.getByTestId('drift-badge');
    assert.equal(await badge.locator('strong').textContent(), '0');

    await page.getByTestId('project-card').filter({ hasText: 'harbor' }).getByRole('button', { name: 'Open' }).click();
    const detail = page.getByTestId('project-detail');
    await detail.getByRole('tab', { name: 'Drift' }).click();
    const tab = detail.getByTestId('drift-tab');
    await tab.getByTestId('drift-empty').waitFor();

    // Edited in place and deleted, the way an editor and a shell do it.
    writeFileSync(join(project.root, 'CLAUDE.md'), '# Harbor\nUse bun.\nRun the tests first.\nKeep it short.\n');
    rmSync(join(project.root, '.cursor/rules/rules-style.mdc'));
    await tab.getByTestId('drift-refresh').click();
    const rows = tab.getByTestId('drift-event');
    await waitUntil(async () => (await rows.count()) === 2, async () => `two events listed, got ${await rows.count()}`);
    await badge.locator('strong').getByText('2', { exact: true }).waitFor();
    assert.match(await badge.getAttribute('class'), /warn/);

    const edited = rows.filter({ hasText: 'CLAUDE.md' });
    assert.equal(await edited.getAttribute('data-kind'), 'modified');
    await edited.getByTestId('drift-show-diff').click();
    const diff = edited.getByTestId('drift-diff');
    await diff.waitFor();
    const changedOld = await diff.locator('tr[data-changed] td[data-side="old"]').allTextContents();
    const changedNew = await diff.locator('tr[data-changed] td[data-side="new"]').allTextContents();
    assert.deepEqual(changedOld, ['Use pnpm.', '']);
    assert.deepEqual(changedNew, ['Use bun.', 'Keep it short.']);
    await page.screenshot({ path: join(ARTIFACTS, 'drift-diff-1400.png') });
    await page.setViewportSize({ width: 1024, height: 800 });
    await page.screenshot({ path: join(ARTIFACTS, 'drift-diff-1024.png') });
    await page.setViewportSize({ width: 1400, height: 900 });

    // Take from disk: the event leaves the list and the count at once; the core keeps the new text.
    await edited.getByRole('button', { name: 'Take from disk' }).click();
    await waitUntil(async () => (await rows.count()) === 1, async () => `one event left, got ${await rows.count()}`);
    await badge.locator('strong').getByText('1', { exact: true }).waitFor();
    const inventory = await call(env.serve, 'list_inventory', { projectId: project.id });
    assert.equal(inventory.find((i) => i.rel_path === 'CLAUDE.md').content_text,
      readFileSync(join(project.root, 'CLAUDE.md'), 'utf8'));

    // The deletion: its diff says the file is gone; keep the accepted version.
    const deleted = rows.filter({ hasText: '.cursor/rules/rules-style.mdc' });
    assert.equal(await deleted.getAttribute('data-kind'), 'deleted');
    await deleted.getByTestId('drift-show-diff').click();
    await deleted.getByTestId('drift-diff').getByText('The file is gone from disk.').waitFor();
    await deleted.getByRole('button', { name: 'Keep accepted version' }).click();
    await tab.getByTestId('drift-empty').waitFor();
    await badge.locator('strong').getByText('0', { exact: true }).waitFor();
    assert.deepEqual(await call(env.serve, 'get_drift_events', { projectId: project.id }), []);

    // The Logs view lists both, newest first, with their resolutions.
    await page.locator('.nav-item[data-view="logs"]').click();
    const log = page.getByTestId('log-drift').locator('li[data-event-id]');
    await waitUntil(async () => (await log.count()) === 2, async () => `two logged events, got ${await log.count()}`);
    const texts = (await log.allTextContents()).join('\n');
    assert.match(texts, /CLAUDE\.md.*modified.*take_from_disk/);
    assert.match(texts, /rules-style\.mdc.*deleted.*keep_current/);
    await page.screenshot({ path: join(ARTIFACTS, 'drift-logs-1400.png') });
    await page.setViewportSize({ width: 1024, height: 800 });
    await page.screenshot({ path: join(ARTIFACTS, 'drift-logs-1024.png') });
    assert.deepEqual(pageErrors(problems), []);
  });

  it('after resolving what a refresh found, claims no match it did not find, and says what the buttons do for a deleted file', async () => {
    const project = await trackedProject(env.serve);
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.getByTestId('project-card').filter({ hasText: 'harbor' }).getByRole('button', { name: 'Open' }).click();
    const detail = page.getByTestId('project-detail');
    await detail.getByRole('tab', { name: 'Drift' }).click();
    const tab = detail.getByTestId('drift-tab');
    await tab.getByTestId('drift-empty').waitFor();

    writeFileSync(join(project.root, 'CLAUDE.md'), '# Harbor\nUse bun.\nRun the tests first.\n');
    rmSync(join(project.root, '.cursor/rules/rules-style.mdc'));
    await tab.getByTestId('drift-refresh').click();
    const rows = tab.getByTestId('drift-event');
    await waitUntil(async () => (await rows.count()) === 2, async () => `two events listed, got ${await rows.count()}`);

    // The changed file: its captured text is what "Take from disk" accepts, under its own heading.
    const edited = rows.filter({ hasText: 'CLAUDE.md' });
    assert.match(await edited.getByRole('button', { name: 'Take from disk' }).getAttribute('title'),
      /^Accept the text shown under “On disk as found”, as it was when the change was found/);
    await edited.getByTestId('drift-show-diff').click();
    await edited.getByTestId('drift-diff').locator('th', { hasText: 'On disk as found' }).waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'drift-modified-as-found-1400.png') });

    // The deleted file: neither button restores it, and the tab says so.
    const deleted = rows.filter({ hasText: '.cursor/rules/rules-style.mdc' });
    await deleted.getByTestId('drift-show-diff').click();
    const note = deleted.getByTestId('drift-found-at');
    await note.getByText('Neither button restores the file', { exact: false }).waitFor();
    for (const name of ['Take from disk', 'Keep accepted version']) {
      assert.match(await deleted.getByRole('button', { name }).getAttribute('title'), /not restored/);
    }
    await page.screenshot({ path: join(ARTIFACTS, 'drift-deleted-buttons-1400.png') });

    // Both resolved: the list is empty, but the check found drift, so no match is claimed.
    await edited.getByRole('button', { name: 'Take from disk' }).click();
    await deleted.getByRole('button', { name: 'Keep accepted version' }).click();
    const empty = tab.getByTestId('drift-empty');
    await empty.waitFor();
    assert.equal(await empty.getAttribute('data-checked'), 'no');
    assert.doesNotMatch(await empty.textContent(), /has changed since/);
    await page.screenshot({ path: join(ARTIFACTS, 'drift-resolved-no-claim-1400.png') });

    // A resolved deletion stays resolved: a refresh finds nothing, and only now says so, in words
    // that hold for a file that is gone.
    await tab.getByTestId('drift-refresh').click();
    await tab.locator('[data-testid="drift-empty"][data-checked="yes"]').waitFor();
    assert.equal(await empty.textContent(),
      'No open drift: checked just now, none of the 3 tracked files has changed since it was last accepted or resolved.');
    assert.deepEqual(await call(env.serve, 'get_drift_events', { projectId: project.id }), []);
    await page.screenshot({ path: join(ARTIFACTS, 'drift-refreshed-matched-1400.png') });
    assert.deepEqual(pageErrors(problems), []);
  });

  it('records an edit through the watcher the interface started, without a refresh', async () => {
    const project = await trackedProject(env.serve);
    const { page, problems } = await openInterface(env.context, env.serve.url);
    // The start-up call started the watcher; an editor's save (temporary file renamed over) is seen.
    const skill = join(project.root, '.claude/skills/review/SKILL.md');
    writeFileSync(`${skill}.tmp`, '---\nname: review\ndescription: Review a change\n---\n# Review\nRead every line.\n');
    const { renameSync } = await import('node:fs');
    renameSync(`${skill}.tmp`, skill);
    await waitUntil(
      async () => (await call(env.serve, 'get_drift_events', { projectId: project.id })).length === 1,
      async () => `the watcher recorded nothing: ${JSON.stringify(await call(env.serve, 'get_drift_events', {}))}`,
    );
    // The project's drift tab lists it and sets the badge from it.
    await page.getByTestId('project-card').filter({ hasText: 'harbor' }).getByRole('button', { name: 'Open' }).click();
    const detail = page.getByTestId('project-detail');
    await detail.getByRole('tab', { name: 'Drift' }).click();
    await detail.getByTestId('drift-event').filter({ hasText: '.claude/skills/review/SKILL.md' }).waitFor();
    await page.getByTestId('drift-badge').locator('strong').getByText('1', { exact: true }).waitFor();
    assert.deepEqual(pageErrors(problems), []);
  });

  it('finds an edit made while the window was in the background once it has focus again', async () => {
    const project = await trackedProject(env.serve);
    const { page, problems } = await openInterface(env.context, env.serve.url);
    const badge = page.getByTestId('drift-badge').locator('strong');
    await page.getByTestId('project-card').filter({ hasText: 'harbor' }).getByRole('button', { name: 'Open' }).click();
    const detail = page.getByTestId('project-detail');
    await detail.getByRole('tab', { name: 'Drift' }).click();
    const tab = detail.getByTestId('drift-tab');
    // Nothing was checked yet: the tab claims only that nothing was recorded.
    const empty = tab.getByTestId('drift-empty');
    await empty.waitFor();
    assert.equal(await empty.getAttribute('data-checked'), 'no');
    assert.doesNotMatch(await empty.textContent(), /has changed since/);

    const stopped = page.waitForResponse((r) => r.url().endsWith('/invoke/stop_drift_watcher'));
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await stopped;
    writeFileSync(join(project.root, 'CLAUDE.md'), '# Harbor\nUse yarn.\nRun the tests first.\n');
    // Nothing watches while the window is in the background.
    await page.waitForTimeout(600);
    assert.deepEqual(await call(env.serve, 'get_drift_events', { projectId: project.id }), []);
    assert.equal(await badge.textContent(), '0');

    // Focus again: the start finds the edit, and the badge and the open tab show it without a refresh.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await badge.getByText('1', { exact: true }).waitFor();
    const row = tab.getByTestId('drift-event').filter({ hasText: 'CLAUDE.md' });
    await row.waitFor();
    await row.getByTestId('drift-show-diff').click();
    await row.getByTestId('drift-found-at').getByText('just now').waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'drift-after-focus-1400.png') });

    // Resolved and checked: now the tab may say no tracked file changed.
    await row.getByRole('button', { name: 'Take from disk' }).click();
    await badge.getByText('0', { exact: true }).waitFor();
    await tab.getByTestId('drift-refresh').click();
    await tab.locator('[data-testid="drift-empty"][data-checked="yes"]').waitFor();
    assert.match(await empty.textContent(), /^No open drift: checked just now, none of the 3 tracked files has changed/);
    await page.screenshot({ path: join(ARTIFACTS, 'drift-checked-1400.png') });
    assert.deepEqual(pageErrors(problems), []);
  });

  it('shows a failed refresh as a failure, keeps the last list, names a file it could not check, and claims no match for either', async () => {
    const shots = '/tmp/shots-driftui';
    mkdirSync(shots, { recursive: true });
    const project = await trackedProject(env.serve);
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.getByTestId('project-card').filter({ hasText: 'harbor' }).getByRole('button', { name: 'Open' }).click();
    const detail = page.getByTestId('project-detail');
    await detail.getByRole('tab', { name: 'Drift' }).click();
    const tab = detail.getByTestId('drift-tab');
    const empty = tab.getByTestId('drift-empty');
    const rows = tab.getByTestId('drift-event');
    const failure = tab.getByTestId('drift-failure');
    await empty.waitFor();

    // A tracked file now behind a link that leads out of the project: named with the reason, and no match claimed.
    const skill = join(project.root, '.claude/skills/review/SKILL.md');
    const skillText = readFileSync(skill, 'utf8');
    const outside = join(env.serve.home, 'elsewhere', 'SKILL.md');
    mkdirSync(dirname(outside), { recursive: true });
    writeFileSync(outside, '# not this project\n');
    rmSync(skill);
    symlinkSync(outside, skill);
    await tab.getByTestId('drift-refresh').click();
    const skipped = tab.getByTestId('drift-unchecked').locator('[data-rel-path=".claude/skills/review/SKILL.md"]');
    await skipped.waitFor();
    assert.match(await skipped.textContent(), new RegExp(`is a link to ${outside}, outside the project`));
    assert.equal(await empty.getAttribute('data-checked'), 'partly');
    assert.equal(await empty.textContent(),
      'No open drift among the 2 files checked just now; 1 tracked file could not be checked (listed below).');
    await page.screenshot({ path: join(shots, 'drift-unchecked-file.png') });

    // The file back and one edited: the next check names nothing and lists the edit.
    rmSync(skill);
    writeFileSync(skill, skillText);
    writeFileSync(join(project.root, 'CLAUDE.md'), '# Harbor\nUse bun.\nRun the tests first.\n');
    await tab.getByTestId('drift-refresh').click();
    await rows.filter({ hasText: 'CLAUDE.md' }).waitFor();
    assert.equal(await tab.getByTestId('drift-unchecked').count(), 0);

    // The project folder gone: the refresh fails with the core's words and the edit stays listed.
    const moved = `${project.root}-moved`;
    renameSync(project.root, moved);
    await tab.getByTestId('drift-refresh').click();
    await failure.waitFor();
    assert.equal(await failure.textContent(),
      `Refresh failed: Drift was not checked: ${project.root} does not exist — the list below is the last one read.`);
    assert.equal(await rows.count(), 1);
    await page.screenshot({ path: join(shots, 'drift-refresh-failed-list-kept.png') });

    // Back, checked, kept current, then a failed refresh again: the list is empty, yet nothing is claimed.
    renameSync(moved, project.root);
    await tab.getByTestId('drift-refresh').click();
    await failure.waitFor({ state: 'detached' });
    await rows.filter({ hasText: 'CLAUDE.md' }).locator('[data-resolution="keep_current"]').click();
    await empty.waitFor();
    renameSync(project.root, moved);
    await tab.getByTestId('drift-refresh').click();
    await failure.waitFor();
    assert.equal(await empty.getAttribute('data-checked'), 'no');
    assert.doesNotMatch(await tab.textContent(), /has changed since/);
    await page.screenshot({ path: join(shots, 'drift-refresh-failed-empty.png') });

    // Back and checked: the kept file still differs from its accepted text, and the words say only
    // that nothing changed since it was resolved.
    renameSync(moved, project.root);
    await tab.getByTestId('drift-refresh').click();
    await tab.locator('[data-testid="drift-empty"][data-checked="yes"]').waitFor();
    assert.equal(await failure.count(), 0);
    assert.equal(await empty.textContent(),
      'No open drift: checked just now, none of the 3 tracked files has changed since it was last accepted or resolved.');
    await page.screenshot({ path: join(shots, 'drift-checked-after-keep-current.png') });
    assert.deepEqual(pageErrors(problems), []);
  });
});
