// Shared pieces of the browser tests: the harness's `serve` mode on a throwaway home and data folder,
// and Debian's Chromium driven by playwright-core with a fresh profile.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
export const HARNESS = process.env.DUNMARROW_HARNESS || resolve(here, '../../build/dunmarrow-harness');
export const CHROMIUM = process.env.DUNMARROW_CHROMIUM || '/usr/bin/chromium';
export const ARTIFACTS = process.env.DUNMARROW_E2E_ARTIFACTS || resolve(here, 'artifacts');

export const TITLE = 'Dunmarrow — AI artifact workshop';

/** The calls the interface makes as soon as it has loaded. */
export const STARTUP_CALLS = [
  'list_skills',
  'get_providers',
  'get_app_config',
  'list_pending_updates',
  'get_drift_summary',
  'start_drift_watcher',
];

/**
 * Starts `dunmarrow-harness serve` with HOME and XDG_DATA_HOME in a new temporary folder and
 * resolves with its address once the first stdout line names it. `env` adds to (or, with an
 * undefined value, removes from) the harness's environment; `args` follow `serve` (e.g. --test-events).
 */
export async function startServe({ env: extraEnv = {}, args = [] } = {}) {
  if (!existsSync(HARNESS)) throw new Error(`harness not found at ${HARNESS} (set DUNMARROW_HARNESS)`);
  const root = mkdtempSync(join(tmpdir(), 'dunmarrow-e2e-'));
  const home = join(root, 'home');
  const data = join(root, 'data');
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: data, XDG_CONFIG_HOME: join(home, '.config'), ...extraEnv };
  for (const [key, value] of Object.entries(env)) if (value === undefined) delete env[key];
  const { mkdirSync } = await import('node:fs');
  mkdirSync(home, { recursive: true });
  mkdirSync(data, { recursive: true });
  const child = spawn(HARNESS, ['serve', ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error(`serve printed no address within 20 s; stderr: ${stderr}`)), 20_000);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`serve exited with ${code} before it was ready; stderr: ${stderr}`));
    });
    lines.once('line', (line) => {
      clearTimeout(timer);
      const match = /^serving (http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)$/.exec(line.trim());
      if (match) resolveUrl(match[1]);
      else reject(new Error(`unexpected first line from serve: ${line}`));
    });
  });
  const origin = new URL(url).origin;
  return {
    url,
    origin,
    root,
    home,
    data,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        const timeout = setTimeout(() => child.kill('SIGKILL'), 5_000);
        await exited;
        clearTimeout(timeout);
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/**
 * One headless Chromium for a whole test file. playwright-core starts it with a new, empty
 * --user-data-dir of its own and removes it on close. Each test takes its own context, so storage
 * never leaks between tests.
 */
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    newContext: () => browser.newContext({ viewport: { width: 1400, height: 900 } }),
    async close() {
      await browser.close();
    },
  };
}

/**
 * Opens the interface and records every console error and uncaught page error. With `skipTour`
 * the onboarding tour is marked finished before the page's own scripts run.
 */
export async function openInterface(context, url, { skipTour = true } = {}) {
  if (skipTour) {
    await context.addInitScript(() => window.localStorage.setItem('vellomar:onboarding:v1:complete', '1'));
  }
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problems.push(`pageerror: ${err.message}`));
  const answered = Promise.all(
    STARTUP_CALLS.map((name) => page.waitForResponse((r) => r.url().endsWith(`/invoke/${name}`), { timeout: 20_000 })),
  );
  await page.goto(url);
  await answered;
  await page.locator('html[data-startup="done"]').waitFor({ state: 'attached' });
  return { page, problems };
}

/** Names of the commands the diagnostics panel lists, newest first. */
export async function diagnosticSources(page) {
  await page.getByTestId('open-diagnostics').click();
  const panel = page.getByTestId('diagnostics');
  await panel.waitFor();
  const sources = await panel.locator('.diag-entry code').allTextContents();
  const messages = await panel.locator('.diag-message').allTextContents();
  await panel.getByRole('button', { name: 'Close' }).click();
  return sources.map((source, i) => ({ source, message: messages[i] }));
}

/**
 * Ends one test's browser context: a screenshot of its page (named after the test, with an
 * optional prefix) goes to the artifacts folder first, so a failure can be looked at.
 */
export async function closeContext(context, t, { prefix = '', fullPage = false } = {}) {
  const page = context?.pages()[0];
  if (page) {
    const name = `${prefix}${t.name.replace(/[^a-z0-9]+/gi, '-').toLowerCase()}`;
    await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage }).catch(() => {});
  }
  await context?.close();
}

/** Calls a command on a running `serve` directly (as the interface does) and returns its value; throws with the reply otherwise. */
export async function callCore(serve, name, args = {}) {
  const token = new URL(serve.url).searchParams.get('token');
  const res = await fetch(`${serve.origin}/invoke/${name}`, {
    method: 'POST',
    headers: { 'X-Dunmarrow-Token': token, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const reply = await res.json();
  if (!reply.ok) throw new Error(`${name}: ${JSON.stringify(reply)}`);
  return reply.value;
}

/** Sends an event to the page as the core would (needs `serve --test-events`). */
export async function emitEvent(serve, name, payload = null) {
  const token = new URL(serve.url).searchParams.get('token');
  const res = await fetch(`${serve.origin}/emit/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: { 'X-Dunmarrow-Token': token, 'Content-Type': 'application/json' },
    body: JSON.stringify(payload),
  });
  if (res.status !== 204) throw new Error(`emit ${name}: ${res.status} ${await res.text()}`);
}
