// The Sessions view and a project's sessions tab in a real browser, over a home written by the
// session fixture generator (transcripts with their defects, Cursor stores).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { browserTests, ARTIFACTS, HARNESS, openInterface, startServe, callCore as call } from './support.mjs';

const FIXTURE = process.env.DUNMARROW_SESSION_FIXTURE || join(dirname(HARNESS), 'session_fixture');

const env = browserTests({ serve: 'own', prefix: 'sessions-', fullPage: true });

function generate(home, extra = []) {
  assert.ok(existsSync(FIXTURE), `session_fixture not found at ${FIXTURE}`);
  execFileSync(FIXTURE, ['--home', home, '--seed', '11', '--files', '24', '--bytes', String(4 << 20), '--workspaces', '3', ...extra]);
  return JSON.parse(readFileSync(join(home, 'expected.json'), 'utf8'));
}

async function openSessions(page) {
  await page.locator('.nav-item[data-view="sessions"]').click();
  await page.getByTestId('analyzer-switch').waitFor();
}

describe('Sessions view', () => {
  it('ingests with a live progress bar, then shows projects, usage, clusters and drift hints', async () => {
    env.serve = await startServe();
    const expected = generate(env.serve.home);
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await openSessions(page);
    await page.getByTestId('analyzer-off').waitFor();
    assert.equal(await page.getByTestId('ingest').isDisabled(), true);

    await page.getByTestId('analyzer-switch').check();
    await page.getByTestId('ingest').and(page.locator(':enabled')).waitFor();
    await page.getByTestId('session-projects').locator('li[data-project]').first().waitFor();
    const ingested = page.waitForResponse((r) => r.url().endsWith('/invoke/ingest_session_data'));
    const reclustered = page.waitForResponse((r) => r.url().endsWith('/invoke/recluster_prompts'));
    await page.getByTestId('ingest').click();
    // The closing events arrive while the call runs: the bar is there, marked done, then goes.
    await page.locator('[data-testid="ingest-progress"][data-done="1"]').waitFor();
    const report = (await (await ingested).json()).value;
    assert.equal(report.transcripts_seen, expected.claude.transcripts_seen + expected.cursor.transcripts_seen);
    assert.equal(report.errors.length, expected.claude.errors + expected.cursor.errors);
    const recluster = await reclustered;
    assert.deepEqual(JSON.parse(recluster.request().postData()), { minOccurrences: 3 });
    await page.getByTestId('ingest-progress').waitFor({ state: 'detached' });
    await page.getByTestId('ingest-report').getByText(/problems/).waitFor();

    // The list held projects before the ingestion too: wait for every expected one, then count.
    const projects = page.getByTestId('session-projects').locator('li[data-project]');
    for (const p of expected.projects) await page.locator(`li[data-project="${p}"]`).waitFor();
    assert.equal(await projects.count(), expected.projects.length);

    const bars = page.getByTestId('usage-chart').locator('[data-skill]');
    await bars.first().waitFor();
    assert.equal(await bars.count(), Object.keys(expected.skills).length);
    const top = Object.entries(expected.skills).sort((a, b) => b[1] - a[1])[0];
    assert.equal(await bars.first().getAttribute('data-skill'), top[0]);

    assert.ok((await page.getByTestId('cluster').count()) > 0);
    await page.setViewportSize({ width: 1024, height: 900 });
    await page.screenshot({ path: join(ARTIFACTS, 'sessions-view-1024.png'), fullPage: true });
    await page.setViewportSize({ width: 1400, height: 900 });
    assert.deepEqual(problems, []);
  });

  it('acknowledges a drift hint of an installed skill', async () => {
    env.serve = await startServe();
    // A user-level skill, recorded as used with a different hash: an "edited" hint.
    const skillDir = join(env.serve.home, '.claude', 'skills', 'pdf');
    mkdirSync(skillDir, { recursive: true });
    const { writeFileSync } = await import('node:fs');
    writeFileSync(join(skillDir, 'SKILL.md'), '---\nname: pdf\ndescription: Reads PDFs\n---\n\nRead the PDF.\n');
    const project = join(env.serve.home, 'proj');
    const transcripts = join(env.serve.home, '.claude', 'projects', project.replaceAll('/', '-'));
    mkdirSync(project, { recursive: true });
    mkdirSync(transcripts, { recursive: true });
    const use = { type: 'assistant', sessionId: 's', timestamp: '2026-01-01T00:00:00Z', message: { content: [{ type: 'tool_use', name: 'Skill', input: { skill: 'pdf' } }] } };
    writeFileSync(join(transcripts, 's.jsonl'), JSON.stringify(use) + '\n');
    await call(env.serve, 'set_session_analyzer_enabled', { enabled: true });
    await call(env.serve, 'ingest_session_data');

    const { page, problems } = await openInterface(env.context, env.serve.url);
    await openSessions(page);
    const hint = page.getByTestId('drift-hints').locator('li[data-skill="pdf"]');
    await hint.waitFor();
    assert.equal(await hint.getAttribute('data-kind'), 'edited_since_last_run');
    await hint.getByRole('button', { name: 'Acknowledge' }).click();
    await hint.waitFor({ state: 'detached' });
    await page.getByTestId('drift-hints').getByText('Every installed skill matches').waitFor();
    assert.deepEqual(problems, []);
  });
});

describe('Project sessions tab', () => {
  it('shows activity per assistant and per day, recent prompts, overlap and skill suggestions', async () => {
    env.serve = await startServe();
    const expected = generate(env.serve.home);
    const projectPath = expected.projects[0];
    await call(env.serve, 'set_session_analyzer_enabled', { enabled: true });
    await call(env.serve, 'ingest_session_data');
    await call(env.serve, 'recluster_prompts', { minOccurrences: 3 });
    await call(env.serve, 'save_scanned_project', {
      name: 'my-app', path: projectPath, hasGit: false, providersJson: '[]', totalArtifacts: 0, healthScore: null,
    });

    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.getByTestId('project-card').filter({ hasText: 'my-app' }).getByRole('button', { name: 'Open' }).click();
    const detail = page.getByTestId('project-detail');
    await detail.getByRole('tab', { name: 'Sessions' }).click();
    const tab = detail.getByTestId('tab-sessions');
    await tab.getByTestId('provider-counts').locator('tr[data-provider="claude"]').waitFor();
    await tab.getByTestId('provider-counts').locator('tr[data-provider="cursor"]').waitFor();
    const days = tab.getByTestId('activity-chart').locator('g[data-date]');
    assert.ok((await days.count()) >= 1);

    const prompts = tab.getByTestId('recent-prompts').locator('li');
    assert.equal(await prompts.count(), 20);
    assert.ok((await tab.getByTestId('cross-tool-overlap').locator('li').count()) > 0);

    const rec = tab.getByTestId('recommendation').first();
    await rec.waitFor();
    const name = await rec.getAttribute('data-name');
    await rec.getByRole('button', { name: 'Make skill' }).click();
    await rec.getByRole('button', { name: 'Added' }).waitFor();
    const skills = await call(env.serve, 'list_skills');
    assert.ok(skills.some((s) => s.name === name), `library holds ${name}`);
    await page.screenshot({ path: join(ARTIFACTS, 'sessions-project-tab-1400.png'), fullPage: true });
    assert.deepEqual(problems, []);
  });
});
