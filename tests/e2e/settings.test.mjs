// The Settings view in a real browser against the real core (`dunmarrow-harness serve`). Secrets go
// to the Secret Service of the session bus, so this file runs under scripts/with-keyring.sh; the
// keyring is shared by every harness of the run, so each test leaves it empty again.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserTests, openInterface, startServe, invokeCore as call, waitUntil } from './support.mjs';

const APP_DIR = 'com.fenwoldry.vellomar';
const NO_SUPPORT_ENV = { DUNMARROW_SUPPORT_URL: undefined, DUNMARROW_SUPPORT_EMAIL: undefined };

const env = browserTests({
  serve: 'own',
  prefix: 'settings-',
  fullPage: true,
  // Whatever a failed test left in the shared keyring goes before the next test starts.
  tearDown: async ({ serve }) => {
    if (!serve) return;
    for (const name of ['clear_github_token', 'clear_anthropic_key']) await call(serve, name).catch(() => {});
  },
});

function configPath(s) {
  return join(s.data, APP_DIR, 'config.json');
}
function readConfig(s) {
  return JSON.parse(readFileSync(configPath(s), 'utf8'));
}

async function openSettings(page) {
  await page.locator('.nav-item[data-view="settings"]').click();
  await page.getByRole('heading', { name: 'Credentials' }).waitFor();
}

function secretRow(page, label) {
  return page.locator('.setting-row', { has: page.getByText(label, { exact: true }) });
}

/** Waits for the state line of a secret row to read `state` ("set" or "not set"). */
async function expectSecretState(page, label, state) {
  const line = secretRow(page, label).locator('.muted');
  await waitUntil(
    async () => (await line.textContent()) === state,
    () => `${label} should read "${state}"`,
  );
}

/** Everything the page holds as text: its markup, the live values of its fields and web storage. */
async function pageText(page) {
  return page.evaluate(() =>
    [
      document.documentElement.outerHTML,
      ...[...document.querySelectorAll('input, textarea')].map((el) => el.value),
      JSON.stringify({ ...localStorage }),
      JSON.stringify({ ...sessionStorage }),
    ].join('\n'),
  );
}

async function invokeReply(page, name, action) {
  const reply = page.waitForResponse((r) => r.url().endsWith(`/invoke/${name}`));
  await action();
  return (await reply).json();
}

describe('the Settings view', () => {
  const SECRETS = [
    { label: 'GitHub token', member: 'github_token', value: 'ghp_e2eSecretToken0123456789abcdefABCDEF' },
    { label: 'Anthropic API key', member: 'anthropic_api_key', value: 'sk-ant-e2e-secret-key-0123456789abcdef' },
  ];
  for (const secret of SECRETS) {
    it(`keeps the ${secret.label} in the keyring, never in the page, config.json or the log`, async () => {
      env.serve = await startServe({ env: { VELLOMAR_LOG: 'debug' } });
      const { page, problems } = await openInterface(env.context, env.serve.url);
      await openSettings(page);
      await expectSecretState(page, secret.label, 'not set');

      const row = secretRow(page, secret.label);
      // Blanks around the text are trimmed by the core before it stores the secret.
      await row.getByLabel(secret.label).fill(`  ${secret.value}  `);
      // While typed, the field does hold it: the page check below can see a secret where one is.
      assert.ok((await pageText(page)).includes(secret.value));
      const saved = await invokeReply(page, secret.member === 'github_token' ? 'set_github_token' : 'set_anthropic_key',
        () => row.getByRole('button', { name: 'Save' }).click());
      assert.equal(saved.ok, true, JSON.stringify(saved));
      await expectSecretState(page, secret.label, 'set');
      assert.equal(await row.getByLabel(secret.label).inputValue(), '');
      assert.ok(!(await pageText(page)).includes(secret.value), 'the secret is in the page');

      await page.reload();
      await page.locator('html[data-startup="done"]').waitFor({ state: 'attached' });
      await expectSecretState(page, secret.label, 'set');
      assert.ok(!(await pageText(page)).includes(secret.value), 'the secret is in the page after a reload');

      const fileText = readFileSync(configPath(env.serve), 'utf8');
      assert.ok(!fileText.includes(secret.value), 'the secret is in config.json');
      const config = JSON.parse(fileText);
      assert.equal(config.github_token, null);
      assert.equal(config.anthropic_api_key, null);
      // The log did record the calls, and nothing of the secret.
      const log = env.serve.stderr();
      assert.match(log, /set_(github_token|anthropic_key)/);
      assert.ok(!log.includes(secret.value), 'the secret is in the log');
      assert.ok(!log.includes(secret.value.slice(0, 16)), 'part of the secret is in the log');

      await secretRow(page, secret.label).getByRole('button', { name: 'Clear' }).click();
      await expectSecretState(page, secret.label, 'not set');
      assert.equal(await secretRow(page, secret.label).getByRole('button', { name: 'Clear' }).isDisabled(), true);
      await page.reload();
      await page.locator('html[data-startup="done"]').waitFor({ state: 'attached' });
      await expectSecretState(page, secret.label, 'not set');
      // The other secret was never touched.
      for (const other of SECRETS.filter((s) => s !== secret)) await expectSecretState(page, other.label, 'not set');
      assert.deepEqual(problems, []);
    });
  }

  it('refuses an Anthropic key without the sk-ant- prefix and shows the core\'s text', async () => {
    env.serve = await startServe();
    const { page } = await openInterface(env.context, env.serve.url);
    await openSettings(page);
    const row = secretRow(page, 'Anthropic API key');
    await row.getByLabel('Anthropic API key').fill('sk-live-0123456789');
    const reply = await invokeReply(page, 'set_anthropic_key', () => row.getByRole('button', { name: 'Save' }).click());
    assert.equal(reply.ok, false);
    assert.match(reply.error, /does not look like an Anthropic API key/);
    assert.match(reply.error, /sk-ant-/);
    const toast = page.locator('.toast.error').first();
    await toast.waitFor();
    assert.equal((await toast.textContent()).trim(), reply.error);
    await expectSecretState(page, 'Anthropic API key', 'not set');
    // The refused text stays in the field for correction, and nothing was written.
    assert.equal(await row.getByLabel('Anthropic API key').inputValue(), 'sk-live-0123456789');
    assert.equal(existsSync(configPath(env.serve)), false);
  });

  it('hides a switched-off assistant from deployment and stores the sorted list', async () => {
    env.serve = await startServe();
    const { page, problems } = await openInterface(env.context, env.serve.url);

    const deployChoices = async () => {
      await page.keyboard.press('Control+k');
      await page.getByRole('dialog', { name: 'Summon' }).getByText('New skill').click();
      const editor = page.getByRole('form', { name: 'Skill editor' });
      await editor.waitFor();
      return editor.locator('fieldset label.chip').allTextContents();
    };
    const toggle = async (name, enabled) => {
      await openSettings(page);
      const box = page.locator('.check-list').getByLabel(name, { exact: true });
      assert.equal(await box.isChecked(), !enabled);
      // The box follows the settings the core sends back, so it changes once the reply is in.
      const reply = await invokeReply(page, 'set_provider_enabled', () => box.click());
      assert.equal(reply.ok, true, JSON.stringify(reply));
      await waitUntil(async () => (await box.isChecked()) === enabled, () => `${name} should be ${enabled ? 'on' : 'off'}`);
    };

    const initial = await deployChoices();
    for (const id of ['claude', 'cursor', 'copilot']) assert.ok(initial.includes(id), `${id} missing from ${initial}`);

    await toggle('Cursor', false);
    await toggle('Claude Code', false);
    assert.deepEqual(readConfig(env.serve).disabled_providers, ['claude', 'cursor']);
    assert.deepEqual(await deployChoices(), initial.filter((id) => id !== 'claude' && id !== 'cursor'));

    // The switch is kept: a new page load still hides them and shows them off in Settings.
    await page.reload();
    await page.locator('html[data-startup="done"]').waitFor({ state: 'attached' });
    assert.deepEqual(await deployChoices(), initial.filter((id) => id !== 'claude' && id !== 'cursor'));
    await openSettings(page);
    assert.equal(await page.locator('.check-list').getByLabel('Cursor', { exact: true }).isChecked(), false);

    await toggle('Cursor', true);
    assert.deepEqual(readConfig(env.serve).disabled_providers, ['claude']);
    assert.deepEqual(await deployChoices(), initial.filter((id) => id !== 'claude'));
    assert.deepEqual(problems, []);
  });

  describe('the tool-support form', () => {
    function supportForm(page) {
      return page.locator('form', { has: page.getByRole('button', { name: 'Send request' }) });
    }
    async function fill(page, fields) {
      const form = supportForm(page);
      for (const [label, value] of Object.entries(fields)) await form.getByLabel(label, { exact: true }).fill(value);
    }
    async function send(page) {
      const form = supportForm(page);
      const button = form.locator('button[type="submit"]');
      await button.click();
      // The button reads "Sending…" and is disabled until the outcome is shown.
      await waitUntil(
        async () => (await button.textContent()) === 'Send request' && !(await button.isDisabled()),
        () => 'the support form did not finish sending',
        30_000,
      );
      return (await form.getByRole('status').textContent()).trim();
    }
    const FIELDS = {
      'Tool name': '  My Tool  ',
      'Homepage / URL': ' https://tool.example/ ',
      'Folder convention': ' .mytool/ ',
      'Use case': '  Rules per folder  ',
      'Your contact (optional)': '   ',
    };
    const TRIMMED = {
      tool_name: 'My Tool',
      url: 'https://tool.example/',
      folder_convention: '.mytool/',
      use_case: 'Rules per folder',
      contact: null,
    };
    function recordCalls(page) {
      const calls = [];
      page.on('request', (r) => {
        const m = /\/invoke\/(.+)$/.exec(new URL(r.url()).pathname);
        if (m) calls.push({ name: decodeURIComponent(m[1]), args: r.postDataJSON() });
      });
      return calls;
    }

    it('refuses an empty tool name before sending anything', async () => {
      env.serve = await startServe({ env: NO_SUPPORT_ENV });
      const { page, problems } = await openInterface(env.context, env.serve.url);
      await openSettings(page);
      const calls = recordCalls(page);
      await fill(page, { 'Tool name': '   ', 'Use case': 'something' });
      assert.equal(await send(page), 'Tool name is required.');
      assert.deepEqual(calls.filter((c) => /support/.test(c.name)), []);
      assert.deepEqual(problems, []);
    });

    it('fails visibly when neither the endpoint nor the mail address is configured', async () => {
      env.serve = await startServe({ env: NO_SUPPORT_ENV });
      const { page } = await openInterface(env.context, env.serve.url);
      await openSettings(page);
      const calls = recordCalls(page);
      await fill(page, FIELDS);
      const mailto = page.waitForResponse((r) => r.url().endsWith('/invoke/support_mailto'));
      const status = await send(page);
      const reply = await (await mailto).json();
      assert.equal(reply.ok, false);
      assert.match(reply.error, /not configured/);
      assert.equal(status, `Couldn't send the request: ${reply.error}`);
      assert.equal(await supportForm(page).getByRole('status').getAttribute('class'), 'error-text');
      // The request went first, trimmed, then the mail fallback with the same content.
      const names = calls.map((c) => c.name).filter((n) => /support|open_url/.test(n));
      assert.deepEqual(names, ['request_provider_support', 'support_mailto']);
      for (const c of calls.filter((c) => /support/.test(c.name))) {
        const { app_version, ...rest } = c.args.req;
        assert.deepEqual(rest, TRIMMED);
        assert.equal(typeof app_version, 'string');
        assert.notEqual(app_version, '');
      }
      // A failed request keeps what the user typed.
      assert.equal(await supportForm(page).getByLabel('Tool name', { exact: true }).inputValue(), '  My Tool  ');
    });

    it('falls back to a mail link when the endpoint is not configured', async () => {
      env.serve = await startServe({ env: { DUNMARROW_SUPPORT_URL: undefined, DUNMARROW_SUPPORT_EMAIL: 'support@dunmarrow.test' } });
      const { page } = await openInterface(env.context, env.serve.url);
      await openSettings(page);
      const calls = recordCalls(page);
      await fill(page, FIELDS);
      // The harness has no system opener: opening the link fails, and that failure is shown.
      const opened = page.waitForResponse((r) => r.url().endsWith('/invoke/shell%3Aopen_url') || r.url().endsWith('/invoke/shell:open_url'));
      const failedStatus = await send(page);
      const openReply = await (await opened).json();
      assert.equal(openReply.ok, false);
      assert.equal(failedStatus, `Couldn't send the request: ${openReply.error}`);
      const open = calls.find((c) => c.name === 'shell:open_url');
      assert.ok(open, `no open_url call in ${JSON.stringify(calls.map((c) => c.name))}`);
      const link = open.args.url;
      assert.ok(
        link.startsWith('mailto:support@dunmarrow.test?subject=New%20tool%20request%3A%20My%20Tool&body='),
        link,
      );
      const body = decodeURIComponent(link.slice(link.indexOf('&body=') + 6));
      assert.equal(
        body.split('\nApp version: ')[0],
        'Tool name: My Tool\nHomepage / URL: https://tool.example/\nFolder convention: .mytool/\n\n' +
          'Use case:\nRules per folder\n\nReporter contact: (not provided)',
      );

      // With an opener standing in for the desktop's mail client, the fallback reports itself.
      const openedLinks = [];
      await page.route(/\/invoke\/shell(%3A|:)open_url$/, async (route) => {
        openedLinks.push(route.request().postDataJSON().url);
        await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: null }) });
      });
      assert.equal(await send(page), 'Opening your email client to send the request…');
      assert.deepEqual(openedLinks, [link]);
      assert.equal(await supportForm(page).getByRole('status').getAttribute('class'), 'ok-text');
    });

    it('posts the trimmed request to the support endpoint and thanks the user', async () => {
      const received = [];
      const endpoint = createServer((req, res) => {
        let body = '';
        req.on('data', (c) => (body += c));
        req.on('end', () => {
          received.push({ method: req.method, url: req.url, type: req.headers['content-type'], body: JSON.parse(body) });
          res.writeHead(201).end();
        });
      });
      await new Promise((r) => endpoint.listen(0, '127.0.0.1', r));
      try {
        const base = `http://127.0.0.1:${endpoint.address().port}`;
        env.serve = await startServe({ env: { DUNMARROW_SUPPORT_URL: base, DUNMARROW_SUPPORT_EMAIL: undefined } });
        const { page, problems } = await openInterface(env.context, env.serve.url);
        await openSettings(page);
        await fill(page, { ...FIELDS, 'Your contact (optional)': ' me@example.test ' });
        assert.equal(await send(page), 'Request sent — thanks! We’ll take a look.');
        assert.equal(received.length, 1);
        const [got] = received;
        assert.equal(got.method, 'POST');
        assert.equal(got.url, '/api/support');
        assert.match(got.type, /^application\/json/);
        const { app_version, ...rest } = got.body;
        assert.deepEqual(rest, { type: 'provider_request', ...TRIMMED, contact: 'me@example.test' });
        assert.equal(typeof app_version, 'string');
        // A sent request empties the form.
        for (const label of Object.keys(FIELDS)) {
          assert.equal(await supportForm(page).getByLabel(label, { exact: true }).inputValue(), '');
        }
        assert.deepEqual(problems, []);
      } finally {
        await new Promise((r) => endpoint.close(r));
      }
    });
  });
});
