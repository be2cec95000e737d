// Shared pieces of the browser tests: the harness's `serve` mode on a throwaway home and data folder,
// and Debian's Chromium driven by playwright-core with a fresh profile.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, existsSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { after, afterEach, before, beforeEach } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';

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
  mkdirSync(home, { recursive: true });
  mkdirSync(data, { recursive: true });
  const child = spawn(HARNESS, ['serve', ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolveUrl, reject) => {
    // A sanitizer build on a busy machine can take a while to start; one that never answers is
    // killed so the test file does not hang on its open pipes.
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`serve printed no address within 60 s; stderr: ${stderr}`));
    }, 60_000);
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
    STARTUP_CALLS.map((name) => page.waitForResponse((r) => r.url().endsWith(`/invoke/${name}`))),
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

/**
 * Polls `probe` until it returns true, for state the page or the core cannot announce; fails with
 * `message()` after `timeout` ms, the same bound Playwright's own waits keep.
 */
export async function waitUntil(probe, message, timeout = 30_000) {
  const end = Date.now() + timeout;
  while (!(await probe())) {
    if (Date.now() > end) assert.fail(await message());
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Calls a command on a running `serve` directly (as the interface does) and returns its whole reply. */
export async function invokeCore(serve, name, args = {}) {
  const token = new URL(serve.url).searchParams.get('token');
  const res = await fetch(`${serve.origin}/invoke/${name}`, {
    method: 'POST',
    headers: { 'X-Dunmarrow-Token': token, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  return res.json();
}

/** Calls a command like `invokeCore` and returns its value; throws with the reply otherwise. */
export async function callCore(serve, name, args = {}) {
  const reply = await invokeCore(serve, name, args);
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

/**
 * Registers a test file's hooks and returns the live `{ browser, context, serve }` its tests use:
 * one Chromium for the file and a fresh context for each test (its page screenshotted into the
 * artifacts folder as the test ends, then closed). `serve` says whose the harness is: 'file' (one
 * for every test, started before the browser), 'test' (a new one for each test), or 'own' (a test
 * starts its own into env.serve). Every serve but the file's is stopped after its test.
 * `setUp(env)` runs once the file's or the test's serve is up; `eachSetUp(env)` at the start of
 * every test; `tearDown(env)` at the end of every test, before its serve stops.
 */
export function browserTests({ serve = 'file', serveOptions, prefix = '', fullPage = false, setUp, eachSetUp, tearDown } = {}) {
  const env = { browser: undefined, context: undefined, serve: undefined };
  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    if (serve === 'file') env.serve = await startServe(serveOptions);
    env.browser = await launchBrowser();
    if (serve === 'file') await setUp?.(env);
  });
  after(async () => {
    await env.browser?.close();
    if (serve === 'file') await env.serve?.stop();
  });
  beforeEach(async () => {
    env.context = await env.browser.newContext();
    if (serve === 'test') {
      env.serve = await startServe(serveOptions);
      await setUp?.(env);
    }
    await eachSetUp?.(env);
  });
  afterEach(async (t) => {
    await closeContext(env.context, t, { prefix, fullPage });
    await tearDown?.(env);
    if (serve !== 'file') {
      await env.serve?.stop();
      env.serve = undefined;
    }
  });
  return env;
}

/** Writes files below `root` (relative path → text; a null text makes only the folders). */
export function writeTree(root, files) {
  mkdirSync(root, { recursive: true });
  for (const [rel, text] of Object.entries(files)) {
    const path = join(root, rel);
    mkdirSync(dirname(path), { recursive: true });
    if (text !== null) writeFileSync(path, text);
  }
}

/**
 * Runs one named step of a long scenario. Steps share the test's page and serve (subtests would get
 * the file's hooks again: a new context, and a new serve too where each test has its own), and a
 * failure names the step it happened in.
 */
export async function step(name, body) {
  try {
    return await body();
  } catch (e) {
    if (e instanceof Error) e.message = `step "${name}": ${e.message}`;
    throw e;
  }
}
