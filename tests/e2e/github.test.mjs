// GitHub import and upstream updates in a real browser against the real core, with the harness
// pointed (through its environment overrides) at a fake GitHub on loopback: a small HTTP server
// in this file that serves the REST API and raw files from a real git repository made here, to
// which the tests add commits so that updates appear.
import { afterEach, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { browserTests, ARTIFACTS, openInterface, startServe, callCore as call } from './support.mjs';

const REVIEW = '---\nname: review\ndescription: Reviews a diff\ntriggers:\n  - review\n---\n\nCheck the diff.\n';

/** A git repository in a temporary folder. */
function makeRepo() {
  const dir = mkdtempSync(join(tmpdir(), 'dunmarrow-upstream-'));
  const git = (...args) =>
    execFileSync('git', ['-C', dir, '-c', 'user.name=Test', '-c', 'user.email=test@example.invalid', ...args], {
      encoding: 'utf8',
      env: { PATH: process.env.PATH, HOME: dir },
    });
  git('init', '-q', '-b', 'main');
  return {
    dir,
    git,
    write(path, text) {
      mkdirSync(dirname(join(dir, path)), { recursive: true });
      writeFileSync(join(dir, path), text);
    },
    commit(message) {
      git('add', '-A');
      git('commit', '-q', '-m', message);
    },
    remove() {
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** HTTP servers for the API and the raw host, reading the repository's main branch at each request. */
async function startFakeGitHub(repo) {
  const files = () => {
    const out = new Map();
    for (const entry of repo.git('ls-tree', '-r', '-z', 'main').split('\0')) {
      const m = /^\d+ blob ([0-9a-f]+)\t(.+)$/.exec(entry);
      if (m) out.set(m[2], m[1]);
    }
    return out;
  };
  const json = (res, status, body) => {
    res.writeHead(status, { 'content-type': 'application/json; charset=utf-8' });
    res.end(JSON.stringify(body));
  };
  const listen = (server) => new Promise((r) => server.listen(0, '127.0.0.1', () => r(`http://127.0.0.1:${server.address().port}`)));
  let rawBase = '';
  const api = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const path = decodeURIComponent(url.pathname);
    if (path === '/repos/acme/tools') return json(res, 200, { default_branch: 'main' });
    if (path === '/repos/acme/tools/git/trees/main') {
      const tree = [...files()].map(([p, sha]) => ({ path: p, type: 'blob', sha }));
      return json(res, 200, { tree, truncated: false });
    }
    const contents = /^\/repos\/acme\/tools\/contents\/(.+)$/.exec(path);
    if (contents && url.searchParams.get('ref') === 'main') {
      const sha = files().get(contents[1]);
      if (sha) return json(res, 200, { type: 'file', path: contents[1], sha, download_url: `${rawBase}/acme/tools/main/${contents[1]}` });
    }
    json(res, 404, { message: 'Not Found' });
  });
  const raw = createServer((req, res) => {
    const m = /^\/acme\/tools\/main\/(.+)$/.exec(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (!m || !files().has(m[1])) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      return res.end('404: Not Found');
    }
    res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8' });
    res.end(repo.git('show', `main:${m[1]}`));
  });
  const apiBase = await listen(api);
  rawBase = await listen(raw);
  return {
    env: { DUNMARROW_GITHUB_API_URL: apiBase, DUNMARROW_GITHUB_RAW_URL: rawBase, DUNMARROW_GITHUB_WEB_URL: `${rawBase}/web` },
    close: () => Promise.all([new Promise((r) => api.close(r)), new Promise((r) => raw.close(r))]),
  };
}

function filesContaining(dir, needle) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath ?? e.path, e.name))
    .filter((p) => readFileSync(p, 'utf8').includes(needle));
}

const REPO_URL = 'https://github.com/acme/tools';

let repo;
let fake;

const env = browserTests({ serve: 'own', prefix: 'github-' });
beforeEach(async () => {
  repo = makeRepo();
  repo.write('skills/review/SKILL.md', REVIEW);
  repo.write('skills/lint.md', '# Lint\n\nRun the linter.\n');
  repo.write('docs/guide.md', '# Guide\n');
  repo.commit('first');
  fake = await startFakeGitHub(repo);
});
afterEach(async () => {
  await fake?.close();
  repo?.remove();
});

describe('GitHub import and updates', () => {
  it('imports picked candidates, finds an upstream commit for one record and applies it with a redeploy', async () => {
    env.serve = await startServe({ env: fake.env });
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.locator('.nav-item[data-view="library"]').click();
    await page.getByRole('button', { name: 'Import from GitHub…' }).click();
    const importer = page.getByTestId('github-import');
    await importer.getByLabel('GitHub repository URL').fill(REPO_URL);
    await importer.getByRole('button', { name: 'Find skills' }).click();
    const candidates = importer.getByTestId('github-candidates');
    await candidates.waitFor();
    assert.deepEqual(await candidates.getByTestId('candidate-score').allTextContents(), ['60%', '100%']);
    assert.match(await candidates.textContent(), /skills\/review\/SKILL\.md/);
    assert.doesNotMatch(await candidates.textContent(), /guide/);
    await page.screenshot({ path: join(ARTIFACTS, 'github-candidates-1400.png') });
    // Only the review skill is picked.
    await candidates.getByRole('checkbox').first().uncheck();
    await importer.getByRole('button', { name: 'Import 1 selected' }).click();
    const list = page.getByTestId('skill-list');
    await list.getByText('review', { exact: true }).waitFor();
    assert.equal(await list.getByText('lint', { exact: true }).count(), 0);

    // A registered project holds the record.
    const project = join(env.serve.home, 'shop');
    mkdirSync(project, { recursive: true });
    const [record] = await call(env.serve, 'list_skills');
    const added = await call(env.serve, 'add_project', { name: 'shop', path: project, platform: 'claude' });
    await call(env.serve, 'deploy_skill', { skillId: record.id, projectId: added.id });

    // Upstream moves on; the record's own check finds it.
    repo.write('skills/review/SKILL.md', `${REVIEW}\nAlso run the tests.\n`);
    repo.commit('tests too');
    await list.getByText('review', { exact: true }).click();
    const origin = page.getByTestId('github-origin');
    await origin.getByRole('button', { name: 'Check for updates' }).click();
    await page.getByText('An update from GitHub is waiting').waitFor();
    const pill = page.getByTestId('github-updates');
    await pill.locator('strong', { hasText: '1' }).waitFor();
    await origin.getByRole('button', { name: 'Review update' }).waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'github-library-origin-1400.png') });

    // The title bar's button opens the list; the dialog shows the diff and applies the update.
    await pill.click();
    const drawer = page.getByTestId('updates-drawer');
    await drawer.getByTestId('pending-updates').getByText('review', { exact: true }).waitFor();
    await drawer.getByRole('button', { name: 'Review' }).click();
    const dialog = drawer.getByTestId('update-dialog');
    const diff = dialog.getByTestId('update-diff');
    await diff.waitFor();
    // The library holds the rendered form of the import; the upstream text adds one line to it.
    assert.ok((await diff.locator('tr[data-kind="add"] td:last-child').allTextContents()).includes('Also run the tests.'));
    assert.equal(await dialog.getByTestId('diverged-note').count(), 0);
    assert.equal(await dialog.getByLabel(/Update the inventory/).isChecked(), true);
    assert.equal(await dialog.getByRole('checkbox', { name: /shop/ }).isChecked(), true);
    await page.screenshot({ path: join(ARTIFACTS, 'github-update-dialog-1400.png') });
    await page.setViewportSize({ width: 1024, height: 768 });
    await page.screenshot({ path: join(ARTIFACTS, 'github-update-dialog-1024.png') });
    await page.setViewportSize({ width: 1400, height: 900 });
    await dialog.getByRole('button', { name: 'Apply update' }).click();
    await page.getByText('Library updated; redeployed to shop').first().waitFor();
    await pill.locator('strong', { hasText: '0' }).waitFor();
    assert.equal(filesContaining(project, 'Also run the tests.').length, 1);
    assert.deepEqual(await call(env.serve, 'list_pending_updates'), []);
    assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
  });

  it('refreshes the pending count on the background sweep and brings a dismissed update back', async () => {
    env.serve = await startServe({
      env: { ...fake.env, DUNMARROW_UPDATE_CHECK_DELAY_SECS: '1', DUNMARROW_UPDATE_CHECK_INTERVAL_SECS: '2' },
    });
    const found = await call(env.serve, 'import_from_github', { url: REPO_URL });
    await call(env.serve, 'import_selected_skills', { skills: found, sourceUrl: REPO_URL });
    const { page } = await openInterface(env.context, env.serve.url);
    const pill = page.getByTestId('github-updates');
    assert.equal(await pill.locator('strong').textContent(), '0');

    // Nobody clicks anything: the scheduler's events make the interface list the update.
    repo.write('skills/lint.md', '# Lint\n\nRun the linter twice.\n');
    repo.commit('twice');
    await pill.locator('strong', { hasText: '1' }).waitFor();

    await pill.click();
    const drawer = page.getByTestId('updates-drawer');
    await drawer.getByRole('button', { name: 'Review' }).click();
    await drawer.getByTestId('update-dialog').getByRole('button', { name: 'Dismiss' }).click();
    await page.getByText('Dismissed the update of “lint”').waitFor();
    // The origin still holds the old version, so the next sweep finds the update again.
    await drawer.getByTestId('pending-updates').getByText('lint', { exact: true }).waitFor();
  });

  it('says why a repository cannot be imported', async () => {
    env.serve = await startServe({ env: fake.env });
    const { page } = await openInterface(env.context, env.serve.url);
    await page.locator('.nav-item[data-view="library"]').click();
    await page.getByRole('button', { name: 'Import from GitHub…' }).click();
    const importer = page.getByTestId('github-import');
    for (const [url, text] of [
      ['github.com/acme', 'Invalid GitHub URL format'],
      ['https://github.com/acme/private', 'repo metadata: HTTP 404 Not Found for acme/private'],
    ]) {
      await importer.getByLabel('GitHub repository URL').fill(url);
      await importer.getByRole('button', { name: 'Find skills' }).click();
      await importer.getByRole('alert').getByText(text).waitFor();
    }

    // A file removed upstream: the drawer's "Check now" names the record that failed.
    const found = await call(env.serve, 'import_from_github', { url: REPO_URL });
    await call(env.serve, 'import_selected_skills', { skills: found, sourceUrl: REPO_URL });
    repo.git('rm', '-q', 'skills/lint.md');
    repo.commit('no more lint');
    await page.getByTestId('github-updates').click();
    const drawer = page.getByTestId('updates-drawer');
    await drawer.getByRole('button', { name: 'Check now' }).click();
    const errors = drawer.getByTestId('sweep-errors');
    await errors.getByText('Last check: 1 checked, 1 failed').waitFor();
    await errors.locator('summary').click();
    await errors.getByText('lint: upstream file not found').waitFor();
  });
});
