// The portfolio, the add-project wizard, a project's todo list and the System view in a real browser
// against the real core (`dunmarrow-harness serve`). The browser has no native folder dialog, so the
// wizard takes the folder as a typed path, which it offers whenever the dialog cannot be shown.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserTests, ARTIFACTS, diagnosticSources, openInterface, callCore as call, writeTree, step, waitUntil } from './support.mjs';

const env = browserTests({ serve: 'test', prefix: 'portfolio-', fullPage: true });

/** A small repository as a developer would have it, in the harness's home folder. */
function makeProject(home) {
  const root = join(home, 'code', 'harbor');
  writeTree(root, {
    '.git/HEAD': 'ref: refs/heads/main\n',
    '.claude/skills/review/SKILL.md': '---\nname: review\ndescription: Review a change\n---\n# Review\nRead the diff.\n',
    'CLAUDE.md': '# Harbor\nUse pnpm.\n',
    '.cursor/rules/rules-style.mdc': '---\ndescription: Style\n---\nTwo spaces.\n',
    'node_modules/pkg/.claude/skills/hidden/SKILL.md': '# never scanned\n',
    'src/index.ts': 'export {};\n',
  });
  return root;
}

const FLOW_COMMANDS = [
  'get_portfolio', 'delete_v2_project', 'scan_project', 'save_scanned_project', 'upsert_inventory_from_scan',
  'set_inventory_inclusion', 'detect_library_conflicts', 'sync_to_library', 'list_todos', 'add_todo', 'toggle_todo',
  'delete_todo',
];

const pageErrors = (problems) => problems.filter((p) => p.startsWith('pageerror'));

async function addProjectThroughWizard(page, path, { excludeProvider } = {}) {
  await page.getByRole('button', { name: 'Add project' }).click();
  const wizard = page.getByTestId('wizard');
  await wizard.waitFor();
  await wizard.getByRole('button', { name: 'Choose folder…' }).click();
  // The dialog service is missing here: the typed-path prompt takes the folder.
  const field = page.getByTestId('folder-prompt').getByLabel('Folder path');
  await field.waitFor();
  await field.fill(path);
  await page.getByTestId('folder-prompt').getByRole('button', { name: 'Choose' }).click();
  const inclusion = wizard.getByTestId('wizard-inclusion');
  await inclusion.waitFor();
  if (excludeProvider) {
    await inclusion.locator(`fieldset[data-provider="${excludeProvider}"]`).getByLabel('None').check();
  }
  return wizard;
}

describe('the portfolio', () => {
  it('adds a project through the wizard, opens it and keeps its todos in priority order', async () => {
    let page, problems, root, wizard, inclusionCalls, project, card, detail;
    await step('the wizard saves the folder with its providers', async () => {
      root = makeProject(env.serve.home);
      ({ page, problems } = await openInterface(env.context, env.serve.url));
      assert.equal(await page.getByTestId('main').getAttribute('data-view'), 'portfolio');
      await page.getByText('No projects yet.', { exact: false }).waitFor();

      // Each choice is stored as it is made: listened for before the first one.
      inclusionCalls = [];
      page.on('request', (r) => {
        if (r.url().endsWith('/invoke/set_inventory_inclusion')) inclusionCalls.push(JSON.parse(r.postData()));
      });
      wizard = await addProjectThroughWizard(page, root, { excludeProvider: 'cursor' });
      const items = await call(env.serve, 'list_v2_projects');
      assert.equal(items.length, 1);
      project = items[0];
      assert.equal(project.name, 'harbor');
      assert.equal(project.path, root);
      assert.equal(project.has_git, true);
      assert.equal(project.health_score, null);
      const providers = JSON.parse(project.providers_json);
      assert.deepEqual(providers.map((p) => Object.keys(p)), providers.map(() => ['id', 'name', 'count']));
      assert.deepEqual(providers.map((p) => p.id).sort(), ['claude', 'cursor']);
      assert.equal(project.total_artifacts, providers.reduce((n, p) => n + p.count, 0));
    });
    await step('syncing sends only the changed inclusions', async () => {
      await wizard.getByRole('button', { name: /^Continue with/ }).click();
      await wizard.getByTestId('wizard-conflicts').waitFor();
      assert.ok(await wizard.getByText('No conflicts with the library.').isVisible());
      await wizard.getByRole('button', { name: /^Sync \d+ files? to library$/ }).click();
      await wizard.getByTestId('wizard-ready').waitFor();

      // Only the cursor items changed, and only they were sent.
      const inventory = await call(env.serve, 'list_inventory', { projectId: project.id });
      const cursorItems = inventory.filter((i) => i.provider === 'cursor');
      assert.ok(cursorItems.length > 0);
      assert.deepEqual(inclusionCalls.map((c) => c.itemId).sort(), cursorItems.map((i) => i.id).sort());
      assert.ok(inclusionCalls.every((c) => c.included === false));
      for (const item of inventory) assert.equal(item.included, item.provider !== 'cursor', item.rel_path);
      assert.ok(inventory.every((i) => !i.abs_path.includes('node_modules')));
      const skills = await call(env.serve, 'list_skills');
      assert.ok(skills.some((s) => s.name === 'review'), JSON.stringify(skills.map((s) => s.name)));
      assert.ok(!skills.some((s) => s.name === 'rules-style'));
    });
    await step('the card shows the project and its health score', async () => {
      await wizard.getByRole('button', { name: 'Done' }).click();
      card = page.getByTestId('project-card');
      await card.waitFor();
      assert.equal(await card.locator('h3').textContent(), 'harbor');
      assert.equal(await card.getByText('Not scored').count(), 1);
      assert.deepEqual((await card.locator('.chip').evaluateAll((els) => els.map((e) => e.dataset.provider))).sort(), ['claude', 'cursor']);
      assert.equal(await card.getByTestId('todo-stats').textContent(), '0/0 todos done');

      // A health score written by the core shows with its label.
      await call(env.serve, 'update_project_health', { path: root, score: 71 });
      await page.locator('.nav-item[data-view="settings"]').click();
      await page.locator('.nav-item[data-view="portfolio"]').click();
      await card.getByText('Good Health · 71').waitFor();
    });
    await step('the detail page keeps todos in priority order', async () => {
      await card.getByRole('button', { name: 'Open' }).click();
      detail = page.getByTestId('project-detail');
      await detail.waitFor();
      assert.equal(await page.locator('.titlebar-project').textContent(), 'harbor');
      assert.equal(await detail.getByRole('tab').count(), 15);
      await detail.getByTestId('overview-providers').locator('li[data-provider="claude"]').waitFor();

      await detail.getByRole('tab', { name: 'Todos' }).click();
      const todos = detail.getByTestId('tab-todos');
      const titles = () => todos.getByTestId('todo-item').locator('.todo-title').allTextContents();
      const add = async (title, priority) => {
        await todos.getByLabel('New todo').fill(title);
        await todos.getByLabel('Priority').selectOption({ label: priority });
        await todos.getByRole('button', { name: 'Add' }).click();
        await todos.getByText(title, { exact: true }).waitFor();
      };
      await add('Write docs', 'Normal');
      await add('Fix build', 'Urgent');
      await add('Tidy rules', 'Normal');
      assert.deepEqual(await titles(), ['Fix build', 'Tidy rules', 'Write docs']);

      await todos.getByLabel('Done: Fix build').check();
      await waitUntil(async () => (await titles()).join('|') === 'Tidy rules|Write docs|Fix build',
        async () => `a done todo lists last: ${await titles()}`);
      assert.equal(await todos.getByLabel('Done: Fix build').isChecked(), true);

      await todos.getByRole('button', { name: 'Delete Write docs' }).click();
      await todos.getByText('Write docs', { exact: true }).waitFor({ state: 'detached' });
      assert.deepEqual(await titles(), ['Tidy rules', 'Fix build']);
      const stored = await call(env.serve, 'list_todos', { projectId: project.id });
      assert.deepEqual(stored.map((t) => [t.title, t.done, t.priority]), [['Tidy rules', false, 0], ['Fix build', true, 2]]);
    });
    await step('deleting the project takes its todos with it', async () => {
      await detail.getByRole('tab', { name: 'Drift' }).click();
      await detail.getByTestId('drift-tab').getByTestId('drift-empty').waitFor();
      await detail.getByRole('button', { name: '← Portfolio' }).click();
      await card.getByTestId('todo-stats').getByText('1/2 todos done').waitFor();

      await card.getByRole('button', { name: 'Delete' }).click();
      await card.getByRole('button', { name: 'Confirm delete' }).click();
      await page.getByTestId('project-card').waitFor({ state: 'detached' });
      assert.deepEqual(await call(env.serve, 'get_portfolio'), []);
      assert.deepEqual(await call(env.serve, 'list_todos', { projectId: project.id }), []);
      assert.deepEqual(pageErrors(problems), []);
      // No command of the flow failed, and the missing folder dialog is a fallback, not an error.
      const failed = (await diagnosticSources(page)).filter((d) => FLOW_COMMANDS.includes(d.source));
      assert.deepEqual(failed, []);
      assert.ok(!(await diagnosticSources(page)).some((d) => d.source === 'shell:dialog_open'));
    });
  });

  it('offers resolutions for a file that differs from a library skill of the same name', async () => {
    const root = makeProject(env.serve.home);
    await call(env.serve, 'create_skill', {
      name: 'review', description: 'Older review', body: 'Old body\n', platforms: [], triggers: [], tags: [], artifactType: null,
    });
    const { page, problems } = await openInterface(env.context, env.serve.url);
    const wizard = await addProjectThroughWizard(page, root, { excludeProvider: 'cursor' });
    await wizard.getByRole('button', { name: /^Continue with/ }).click();
    const conflicts = wizard.getByTestId('wizard-conflicts');
    await conflicts.waitFor();
    const select = conflicts.getByLabel('Resolution for review');
    assert.equal(await select.inputValue(), 'skip');
    await select.selectOption('replace');
    await conflicts.getByRole('button', { name: /to library$/ }).click();
    const ready = wizard.getByTestId('wizard-ready');
    await ready.waitFor();
    assert.match(await ready.textContent(), /1 replaced/);
    const reviews = (await call(env.serve, 'list_skills')).filter((s) => s.name === 'review');
    assert.equal(reviews.length, 1);
    const skill = await call(env.serve, 'get_skill', { id: reviews[0].id });
    assert.match(skill.body, /Read the diff\./);
    assert.deepEqual(pageErrors(problems), []);
  });

  it('closed at the file choice, leaves stored what the screen showed: files found by their type alone excluded', async () => {
    const root = join(env.serve.home, 'code', 'quay');
    writeTree(root, {
      'CLAUDE.md': '# Quay\nUse pnpm.\n',
      '.cursor/rules/rules-style.mdc': '---\ndescription: Style\n---\nTwo spaces.\n',
      '.github/copilot-instructions.md': '# Copilot\n',
      '.github/workflows/ci.yml': 'on: push\n',
    });
    const { page, problems } = await openInterface(env.context, env.serve.url);
    const wizard = await addProjectThroughWizard(page, root);
    const inclusion = wizard.getByTestId('wizard-inclusion');
    const workflow = inclusion.getByTestId('inclusion-doubtful').getByLabel('.github/workflows/ci.yml');
    assert.equal(await workflow.isChecked(), false);
    // A choice is stored as it is made.
    const stored = page.waitForResponse((r) => r.url().endsWith('/invoke/set_inventory_inclusion'));
    await inclusion.locator('fieldset[data-provider="cursor"]').getByLabel('None').check();
    await stored;
    const shots = '/tmp/shots-driftui';
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, 'wizard-file-choice.png') });
    const shown = Object.fromEntries(await inclusion.locator('input[type="checkbox"]')
      .evaluateAll((boxes) => boxes.map((b) => [b.getAttribute('aria-label'), b.checked])));
    assert.deepEqual(shown, {
      'CLAUDE.md': true, '.cursor/rules/rules-style.mdc': false, '.github/copilot-instructions.md': true,
      '.github/workflows/ci.yml': false,
    });

    await wizard.getByRole('button', { name: 'Close' }).click();
    await wizard.waitFor({ state: 'detached' });
    const [project] = await call(env.serve, 'list_v2_projects');
    const inventory = await call(env.serve, 'list_inventory', { projectId: project.id });
    assert.deepEqual(Object.fromEntries(inventory.map((i) => [i.rel_path, i.included])), shown);

    // Editing the excluded workflow raises no drift; editing a tracked file does.
    writeFileSync(join(root, '.github/workflows/ci.yml'), 'on: [push, pull_request]\n');
    writeFileSync(join(root, 'CLAUDE.md'), '# Quay\nUse bun.\n');
    const events = await call(env.serve, 'refresh_drift_for_project', { projectId: project.id });
    assert.deepEqual(events.map((e) => e.rel_path), ['CLAUDE.md']);
    assert.deepEqual(pageErrors(problems), []);
  });

  it('shows a scan failure in the wizard and lets the folder be chosen again', async () => {
    const { page } = await openInterface(env.context, env.serve.url);
    await page.getByRole('button', { name: 'Add project' }).click();
    const wizard = page.getByTestId('wizard');
    await wizard.getByRole('button', { name: 'Choose folder…' }).click();
    await page.getByTestId('folder-prompt').getByLabel('Folder path').fill(join(env.serve.home, 'missing'));
    await page.getByTestId('folder-prompt').getByRole('button', { name: 'Choose' }).click();
    await wizard.getByRole('alert').filter({ hasText: 'Path does not exist' }).waitFor();
    await wizard.getByRole('button', { name: 'Choose folder…' }).waitFor();
    assert.deepEqual(await call(env.serve, 'get_portfolio'), []);
  });
});

describe('the System view', () => {
  it('lists the assistants found in the home folder, grouped by assistant', async () => {
    writeTree(env.serve.home, {
      '.claude/skills/pdf/SKILL.md': '---\nname: pdf\n---\n# PDF\n',
      '.claude/CLAUDE.md': '# Me\n',
      '.codex/AGENTS.md': '# Codex\n',
    });
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.locator('.nav-item[data-view="system"]').click();
    const groups = page.getByTestId('assistant-group');
    await groups.first().waitFor();
    const expected = await call(env.serve, 'scan_llm_user_roots');
    const ids = [...new Set(expected.map((r) => r.provider_id))];
    assert.ok(ids.includes('claude'), JSON.stringify(ids));
    assert.deepEqual(await groups.evaluateAll((els) => els.map((e) => e.dataset.provider)), ids);
    const claude = page.locator('[data-testid="assistant-group"][data-provider="claude"]');
    const files = expected.filter((r) => r.provider_id === 'claude').flatMap((r) => r.artifacts.map((a) => a.file_path));
    assert.ok(files.some((f) => f.endsWith('/.claude/skills/pdf/SKILL.md')));
    assert.deepEqual((await claude.locator('li[data-file]').evaluateAll((els) => els.map((e) => e.dataset.file))).sort(), files.sort());
    // Grouped by kind, each file with its path below the root, and a file opens to be read.
    assert.ok((await claude.locator('details[data-kind]').count()) >= 2);
    await claude.getByRole('button', { name: 'Read skills/pdf/SKILL.md' }).click();
    const shown = page.getByTestId('system-file');
    await shown.getByText('# PDF').waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'portfolio-system-grouped-1400.png'), fullPage: true });
    await page.setViewportSize({ width: 1024, height: 768 });
    await page.screenshot({ path: join(ARTIFACTS, 'portfolio-system-grouped-1024.png'), fullPage: true });
    assert.deepEqual(pageErrors(problems), []);
  });
});
