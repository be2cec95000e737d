// The project detail's timeline tab in a real browser against the real core, over a git repository
// scripted here: filters by type, author, text, dates and branch, commit details, the chart, the
// suggested version, and a changelog generated from selected commits and copied in two formats.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserTests, ARTIFACTS, callCore, openInterface } from './support.mjs';

let repo;

// Oldest first; each with its author and date. The merge of feature/exports is left out by the core.
const COMMITS = [
  { subject: 'feat(cart): add basket', author: 'Ann | Lee', date: '2024-03-01T09:00:00+00:00' },
  { subject: 'Fix rounding of totals', body: 'Totals were off by one cent.\nSee the | ledger.', author: 'bob', date: '2024-03-03T12:00:00+00:00' },
  { subject: 'docs: explain checkout', author: 'Alice', date: '2024-03-06T08:00:00+00:00' },
  { subject: 'refactor!: drop the v1 totals', author: 'bob', date: '2024-03-10T10:00:00+00:00' },
  { subject: 'chore: tidy scripts', author: 'Ann | Lee', date: '2024-03-12T10:00:00+00:00' },
  { subject: 'fix(api): reject empty baskets', author: 'Alice', date: '2024-03-15T10:00:00+00:00' },
];

function git(args, extra = {}) {
  return execFileSync('git', ['-C', repo, ...args], {
    env: { PATH: process.env.PATH, HOME: env.serve.home, GIT_CONFIG_NOSYSTEM: '1', LC_ALL: 'C', ...extra },
    encoding: 'utf8',
  });
}

function commit({ subject, body, author, date }) {
  const message = body ? `${subject}\n\n${body}\n` : `${subject}\n`;
  const file = join(env.serve.home, 'message.txt');
  writeFileSync(file, message);
  git(['commit', '-q', '--allow-empty', '--cleanup=verbatim', '-F', file], {
    GIT_AUTHOR_NAME: author, GIT_AUTHOR_EMAIL: `${author.split(' ')[0].toLowerCase()}@example.org`, GIT_AUTHOR_DATE: date,
    GIT_COMMITTER_NAME: 'CI', GIT_COMMITTER_EMAIL: 'ci@example.org', GIT_COMMITTER_DATE: date,
  });
}

const env = browserTests({
  prefix: 'timeline-',
  fullPage: true,
  setUp: async () => {
    repo = join(env.serve.home, 'code', 'ledger');
    mkdirSync(repo, { recursive: true });
    git(['init', '-q', '-b', 'main']);
    for (const c of COMMITS.slice(0, 3)) commit(c);
    git(['tag', 'v0.1.0']);
    git(['checkout', '-q', '-b', 'feature/exports']);
    commit({ subject: 'feat: export to csv', author: 'Alice', date: '2024-03-08T10:00:00+00:00' });
    git(['checkout', '-q', 'main']);
    for (const c of COMMITS.slice(3)) commit(c);
    await call('save_scanned_project', {
      name: 'ledger', path: repo, hasGit: true, providersJson: '[]', totalArtifacts: 0, healthScore: null,
    });
    const plain = join(env.serve.home, 'code', 'notes');
    mkdirSync(plain, { recursive: true });
    await call('save_scanned_project', {
      name: 'notes', path: plain, hasGit: false, providersJson: '[]', totalArtifacts: 0, healthScore: null,
    });
  },
  eachSetUp: ({ context, serve }) =>
    context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: serve.origin }),
});

/** Calls a command on the file's env.serve. */
const call = (name, args) => callCore(env.serve, name, args);

/** Runs `action` and resolves with the arguments of the next call of `name` and its reply. */
async function sent(page, name, action) {
  const request = page.waitForRequest((r) => r.url().endsWith(`/invoke/${name}`));
  const response = page.waitForResponse((r) => r.url().endsWith(`/invoke/${name}`));
  await action();
  const args = JSON.parse((await request).postData());
  const reply = await (await response).json();
  return { args, reply };
}

async function openTimeline(page, name) {
  await page.getByTestId('project-card').filter({ hasText: name }).getByRole('button', { name: 'Open' }).click();
  const detail = page.getByTestId('project-detail');
  await detail.waitFor();
  return detail;
}

const subjects = (tab) => tab.getByTestId('commit-row').locator('.commit-subject').allTextContents();

async function expectSubjects(tab, expected) {
  // Filters answer asynchronously; wait for the list to settle on the expected rows.
  const deadline = Date.now() + 30_000;
  let got;
  while (Date.now() < deadline) {
    got = await subjects(tab);
    if (JSON.stringify(got) === JSON.stringify(expected)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(got, expected);
}

describe('timeline tab', () => {
  it('lists, filters and opens commits, and draws them by type over time', async () => {
    const { page, problems } = await openInterface(env.context, env.serve.url);
    const detail = await openTimeline(page, 'ledger');
    const { args } = await sent(page, 'get_git_timeline', () => detail.getByRole('tab', { name: 'Timeline' }).click());
    assert.deepEqual(args, { projectPath: repo, filter: null, limit: 200 });
    const tab = detail.getByTestId('timeline-tab');
    const all = COMMITS.map((c) => c.subject).reverse();
    await expectSubjects(tab, all);
    assert.equal(await tab.locator('[data-type="fix"]').count(), 2);
    assert.equal(await tab.locator('.tag.warn', { hasText: 'breaking' }).count(), 1);
    await tab.locator('.tag.ref', { hasText: 'HEAD -> main' }).waitFor();
    await tab.locator('.tag.ref', { hasText: 'tag: v0.1.0' }).waitFor();

    // The chart: one bar slot per day from 1 to 15 March, with the six commits in it.
    const chart = tab.getByTestId('commit-chart');
    const periods = chart.locator('g[data-period]');
    assert.equal(await periods.count(), 15);
    const totals = (await periods.evaluateAll((gs) => gs.map((g) => Number(g.dataset.total)))).reduce((a, b) => a + b, 0);
    assert.equal(totals, 6);
    assert.equal(await chart.locator('rect.bar.type-fix').count(), 2);
    await page.screenshot({ path: join(ARTIFACTS, 'timeline-tab-1400.png'), fullPage: true });

    // By type: fix only, then fix and docs.
    let call1 = await sent(page, 'get_git_timeline', () => tab.getByRole('button', { name: 'fix', exact: true }).click());
    assert.deepEqual(call1.args.filter, { commit_types: ['fix'] });
    await expectSubjects(tab, ['fix(api): reject empty baskets', 'Fix rounding of totals']);
    await tab.getByRole('button', { name: 'docs', exact: true }).click();
    await expectSubjects(tab, ['fix(api): reject empty baskets', 'docs: explain checkout', 'Fix rounding of totals']);
    await tab.getByRole('button', { name: 'Clear filters' }).click();
    await expectSubjects(tab, all);

    // By author: the list holds every author once, "|" included.
    const authorSelect = tab.getByLabel('Author');
    assert.deepEqual(await authorSelect.locator('option').allTextContents(), ['All authors', 'Alice', 'Ann | Lee', 'bob']);
    call1 = await sent(page, 'get_git_timeline', () => authorSelect.selectOption('Ann | Lee'));
    assert.deepEqual(call1.args.filter, { authors: ['Ann | Lee'] });
    await expectSubjects(tab, ['chore: tidy scripts', 'feat(cart): add basket']);
    await authorSelect.selectOption('');

    // By text (case-insensitive) and by dates (whole days).
    await tab.getByLabel('Search messages').fill('ROUNDING');
    await tab.getByLabel('Search messages').press('Enter');
    await expectSubjects(tab, ['Fix rounding of totals']);
    await tab.getByRole('button', { name: 'Clear filters' }).click();
    await tab.getByLabel('From').fill('2024-03-06');
    call1 = await sent(page, 'get_git_timeline', () => tab.getByLabel('To').fill('2024-03-12'));
    assert.deepEqual(call1.args.filter, { date_from: '2024-03-06 00:00:00', date_to: '2024-03-12 23:59:59' });
    await expectSubjects(tab, ['chore: tidy scripts', 'refactor!: drop the v1 totals', 'docs: explain checkout']);
    await tab.getByRole('button', { name: 'Clear filters' }).click();

    // By branch: the branch list comes from git; the feature branch has its own commit.
    const branchSelect = tab.getByLabel('Branch');
    assert.deepEqual(await branchSelect.locator('option').allTextContents(), ['Current branch', 'feature/exports', 'main']);
    await branchSelect.selectOption('feature/exports');
    await expectSubjects(tab, ['feat: export to csv', 'docs: explain checkout', 'Fix rounding of totals', 'feat(cart): add basket']);
    await tab.getByRole('button', { name: 'Clear filters' }).click();
    await expectSubjects(tab, all);

    // Details: the body, the full hash and the e-mail.
    await tab.getByRole('button', { name: 'Fix rounding of totals' }).click();
    const details = tab.getByTestId('commit-details');
    await details.waitFor();
    assert.match(await details.textContent(), /Totals were off by one cent\.\s*See the \| ledger\./);
    assert.match(await details.textContent(), /bob <bob@example\.org>/);
    assert.match(await details.textContent(), /[0-9a-f]{40}/);
    await tab.getByTestId('commit-row').filter({ hasText: 'Totals were off' }).screenshot({ path: join(ARTIFACTS, 'timeline-details.png') });
    assert.deepEqual(problems, []);
  });

  it('suggests a version and copies a changelog of the selected commits', async () => {
    const { page, problems } = await openInterface(env.context, env.serve.url);
    const detail = await openTimeline(page, 'ledger');
    await detail.getByRole('tab', { name: 'Timeline' }).click();
    const tab = detail.getByTestId('timeline-tab');
    await tab.getByTestId('commit-row').first().waitFor();
    const row = (subject) => tab.getByTestId('commit-row').filter({ hasText: subject });
    const suggested = tab.getByTestId('suggested-version');

    // A fix alone bumps the patch of 0.0.0; with a feature the minor; with a breaking change the major.
    let s = await sent(page, 'suggest_version', () => row('Fix rounding of totals').getByRole('checkbox').check());
    assert.equal(s.args.currentVersion, '0.0.0');
    assert.equal(s.args.commits.length, 1);
    await suggested.getByText('0.0.1').waitFor();
    await row('add basket').getByRole('checkbox').check();
    await suggested.getByText('0.1.0').waitFor();
    await row('drop the v1 totals').getByRole('checkbox').check();
    await suggested.getByText('1.0.0').waitFor();
    await row('drop the v1 totals').getByRole('checkbox').uncheck();
    await suggested.getByText('0.1.0').waitFor();
    assert.equal(await tab.getByTestId('selection-count').textContent(), '2 selected');

    // Without a version the changelog is for v1.0.0; every loaded commit goes with the selected hashes.
    const hashes = await tab.getByTestId('commit-row').evaluateAll((rows) =>
      Object.fromEntries(rows.map((r) => [r.querySelector('.commit-subject').textContent, r.dataset.hash])));
    const g = await sent(page, 'generate_changelog', () => tab.getByRole('button', { name: 'Generate changelog' }).click());
    assert.equal(g.args.version, 'v1.0.0');
    assert.equal(g.args.commits.length, 6);
    assert.deepEqual(new Set(g.args.commitHashes), new Set([hashes['Fix rounding of totals'], hashes['feat(cart): add basket']]));
    const preview = tab.getByTestId('changelog-preview');
    await preview.waitFor();
    assert.deepEqual(await preview.locator('h4').allTextContents(), ['Features', 'Bug Fixes']);

    // GitHub Release text, then HTML, to the clipboard.
    const short = (subject) => hashes[subject].slice(0, 7);
    await tab.getByLabel('Export format').selectOption({ label: 'GitHub Release' });
    const e = await sent(page, 'export_changelog', () => tab.getByRole('button', { name: 'Copy' }).click());
    assert.equal(e.args.format, 'github_release');
    await page.locator('.toast').getByText('Changelog copied to clipboard').first().waitFor();
    const release = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(release, e.reply.value);
    assert.equal(release, '## Features\n\n' +
      `- **cart**: feat(cart): add basket (${short('feat(cart): add basket')})\n\n` +
      `## Bug Fixes\n\n- Fix rounding of totals (${short('Fix rounding of totals')})\n\n`);

    await tab.getByLabel('Version').fill('v2 <beta>');
    await tab.getByRole('button', { name: 'Generate changelog' }).click();
    await preview.getByText('v2 <beta>').waitFor();
    await tab.getByLabel('Export format').selectOption({ label: 'HTML' });
    await tab.getByRole('button', { name: 'Copy' }).click();
    // Polled from here: the clipboard is read asynchronously, which a page predicate cannot wait on.
    let html = '';
    for (let i = 0; i < 100 && !html.startsWith('<!DOCTYPE html>'); i++) {
      if (i) await page.waitForTimeout(100);
      html = await page.evaluate(() => navigator.clipboard.readText());
    }
    assert.ok(html.includes('<h1>v2 &lt;beta&gt;</h1>'), html);
    assert.ok(html.endsWith('</body>\n</html>'));

    await tab.locator('.changelog-panel').screenshot({ path: join(ARTIFACTS, 'timeline-changelog.png') });
    await page.setViewportSize({ width: 1024, height: 900 });
    await page.screenshot({ path: join(ARTIFACTS, 'timeline-tab-1024.png'), fullPage: true });
    assert.deepEqual(problems, []);
  });

  it('says so when the folder is not a git repository', async () => {
    const { page } = await openInterface(env.context, env.serve.url);
    const detail = await openTimeline(page, 'notes');
    await detail.getByRole('tab', { name: 'Timeline' }).click();
    await detail.getByRole('alert').getByText('Not a git repository').waitFor();
    assert.equal(await detail.getByTestId('commit-row').count(), 0);
  });
});
