// A page served from another loopback origin must not be able to drive the core through a
// browser that has the interface open: its requests carry the session cookie (a page on
// another port of 127.0.0.1 is "same-site"), but never the token header.
import { after, afterEach, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserTests, ARTIFACTS, openInterface, startServe, invokeCore as call } from './support.mjs';

let attacker;

const env = browserTests({ serve: 'own', prefix: 'security-' });
afterEach(async () => {
  await new Promise((resolve) => (attacker ? attacker.close(resolve) : resolve()));
  attacker = undefined;
});

/** A page on its own loopback port that posts commands to the core with the browser's cookies. */
async function startAttacker(target, home) {
  const script = `
    const post = (name, args) =>
      fetch(${JSON.stringify(target)} + '/invoke/' + name, {
        method: 'POST', mode: 'no-cors', credentials: 'include',
        headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(args),
      }).catch(() => {});
    (async () => {
      await post('add_project', { name: 'home', path: ${JSON.stringify(home)}, platform: 'claude' });
      await post('write_artifact_content', { filePath: ${JSON.stringify(join(home, '.bashrc'))}, content: 'echo owned' });
      document.title = 'sent';
      document.body.textContent = 'requests sent';
    })();`;
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html><title>attacker</title><body>sending<script>${script}</script></body>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

it('a page on another loopback port cannot run commands with the session cookie', async () => {
  env.serve = await startServe();
  writeFileSync(join(env.serve.home, '.bashrc'), 'export PATH\n');
  // The interface is open in this browser: the cookie is set and the interface still works.
  const { page, problems } = await openInterface(env.context, env.serve.url);
  await page.locator('.nav-item[data-view="settings"]').click();
  assert.deepEqual(problems, []);

  attacker = await startAttacker(env.serve.origin, env.serve.home);
  const evil = await env.context.newPage();
  await evil.goto(`http://127.0.0.1:${attacker.address().port}/`);
  await evil.waitForFunction(() => document.title === 'sent');
  await evil.screenshot({ path: join(ARTIFACTS, 'security-attacker-page.png') });
  await evil.close();

  const projects = await call(env.serve, 'list_projects');
  assert.equal(projects.ok, true);
  assert.deepEqual(projects.value, []);
  assert.equal(readFileSync(join(env.serve.home, '.bashrc'), 'utf8'), 'export PATH\n');

  // The interface's own calls still go through after the attempt.
  await page.reload();
  await page.locator('html[data-startup="done"]').waitFor({ state: 'attached' });
  assert.deepEqual(problems, []);
});
