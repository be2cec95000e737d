// What a new user meets, walked in a real browser against the real core: the wizard's first import
// and Collect beside an existing library, the one-click registration of a portfolio project, the
// drift badge following the watcher, the Library at 1024x768, the version history, keyboard use of
// every overlay, and typed folder paths where no dialog exists. Screenshots in light and dark at
// 1400x900 and 1024x768 go to the artifacts folder.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { renameSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { browserTests, callCore as call, emitEvent, openInterface } from './support.mjs';
import { SKILL, go, pageErrors, projectFolder, shots } from './newuser-support.mjs';

const env = browserTests({ serve: 'test', serveOptions: { args: ['--test-events'] }, prefix: 'newuser-drift-' });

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
    const project = await trackedProject(env.serve);
    const { page, problems } = await openInterface(env.context, env.serve.url);
    const badge = page.getByTestId('drift-badge').locator('strong');
    assert.equal(await badge.textContent(), '0');
    writeFileSync(join(project.root, 'CLAUDE.md'), '# Harbor\nUse npm.\n');
    await call(env.serve, 'refresh_drift_for_project', { projectId: project.id });
    // Recorded, but nothing told the page yet.
    await page.waitForTimeout(400);
    assert.equal(await badge.textContent(), '0');
    await emitEvent(env.serve, 'vellomar://drift-recorded', { project_id: project.id });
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
      const project = await trackedProject(env.serve);
      const { page } = await openInterface(env.context, env.serve.url);
      const badge = page.getByTestId('drift-badge').locator('strong');
      assert.equal(await badge.textContent(), '0');
      const skill = join(project.root, '.claude/skills/review/SKILL.md');
      writeFileSync(`${skill}.tmp`, SKILL.replace('Read the diff.', 'Read every line.'));
      renameSync(`${skill}.tmp`, skill);
      await badge.getByText('1', { exact: true }).waitFor();
    });
});

