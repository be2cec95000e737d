// What a new user meets, walked in a real browser against the real core: the wizard's first import
// and Collect beside an existing library, the one-click registration of a portfolio project, the
// drift badge following the watcher, the Library at 1024x768, the version history, keyboard use of
// every overlay, and typed folder paths where no dialog exists. Screenshots in light and dark at
// 1400x900 and 1024x768 go to the artifacts folder.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { browserTests, callCore as call, openInterface } from './support.mjs';
import { go, pageErrors, projectFolder, shots } from './newuser-support.mjs';

const env = browserTests({ serve: 'test', serveOptions: { args: ['--test-events'] }, prefix: 'newuser-projects-' });

describe('one story for projects', () => {
  it('registers a portfolio project for deployment in one click, from its page and from its checklist', async () => {
    const root = projectFolder(env.serve);
    await call(env.serve, 'save_scanned_project', {
      name: 'harbor', path: root, hasGit: false, providersJson: JSON.stringify([{ id: 'claude', name: 'Claude Code', count: 3 }]),
      totalArtifacts: 3, healthScore: null,
    });
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await go(page, 'projects');
    await page.getByTestId('projects-empty').getByText('Register for deployment', { exact: false }).waitFor();
    await shots(page, 'projects-empty');

    await go(page, 'portfolio');
    await page.getByTestId('project-card').filter({ hasText: 'harbor' }).getByRole('button', { name: 'Open' }).click();
    const detail = page.getByTestId('project-detail');
    // The checklist of an unregistered project says so in plain words, as a normal state.
    await detail.getByRole('tab', { name: 'Health' }).click();
    const unregistered = detail.getByTestId('checklist-unregistered');
    await unregistered.waitFor();
    assert.match(await unregistered.textContent(), /not registered yet/);
    await shots(page, 'checklist-unregistered');
    await unregistered.getByRole('button', { name: 'Register for deployment' }).click();
    await detail.getByTestId('checklist').waitFor();
    const registered = await call(env.serve, 'list_projects');
    assert.deepEqual(registered.map((p) => [p.name, p.path, p.platform]), [['harbor', root, 'claude']]);

    await detail.getByRole('tab', { name: 'Overview' }).click();
    await detail.getByTestId('registered').waitFor();
    assert.deepEqual(pageErrors(problems), []);
  });

  it('registers from the overview with one click', async () => {
    const root = projectFolder(env.serve, 'quay');
    await call(env.serve, 'save_scanned_project', { name: 'quay', path: root, hasGit: false, providersJson: '[]', totalArtifacts: 0, healthScore: null });
    const { page } = await openInterface(env.context, env.serve.url);
    await page.getByTestId('project-card').filter({ hasText: 'quay' }).getByRole('button', { name: 'Open' }).click();
    await page.getByTestId('tab-overview').getByRole('button', { name: 'Register for deployment' }).click();
    await page.getByTestId('tab-overview').getByTestId('registered').waitFor();
    await shots(page, 'project-overview');
    assert.equal((await call(env.serve, 'list_projects'))[0].path, root);
  });
});

