// The Library view with a 2,000-record library in Debian's Chromium against `dunmarrow-harness serve`:
//  - time to a usable Library view: from navigation (then a click on Library) to the list's first
//    row and the record count shown (median of RUNS page loads), beside the page load showing the
//    empty Portfolio (where the interface starts);
//  - per keystroke while searching: the time from the input event to the next painted frame
//    (p50 and p95 over every key of several queries), and the time for the filtered list to be
//    painted once the search box hands the query on (after its pause).
//
//   node bench/library_browser.mjs [RECORDS] [RUNS]      (run tests/e2e's `npm ci` first)
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCore, launchBrowser, startServe } from '../tests/e2e/support.mjs';

const RECORDS = Number(process.argv[2] ?? 2000);
const RUNS = Number(process.argv[3] ?? 5);
const QUERIES = ['review code', 'tag:ops', 'deploy the service', 'kind:agent lint'];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

const serve = await startServe();
const browser = await launchBrowser();
try {
  const folder = join(serve.home, 'import');
  const words = ['review', 'deploy', 'lint', 'test', 'docs', 'service', 'code', 'ops', 'agent', 'rule'];
  for (let i = 0; i < RECORDS; i++) {
    const w = (k) => words[(i * 7 + k * 3) % words.length];
    mkdirSync(join(folder, `r${i}`), { recursive: true });
    writeFileSync(join(folder, `r${i}`, 'SKILL.md'),
      `---\nname: ${w(0)} ${w(1)} ${i}\ndescription: ${w(2)} the ${w(3)} for case ${i}\ntags: [${w(4)}, ${w(5)}]\n---\n\nBody ${i}.\n`);
  }
  const t0 = Date.now();
  await callCore(serve, 'import_from_directory', { path: folder });
  const listed = (await callCore(serve, 'list_skills')).length;
  console.log(`library: ${listed} records (import took ${Date.now() - t0} ms)`);

  // Time to a usable view: navigation until the list shows rows and the total.
  const loads = { library: [], portfolio: [] };
  for (let run = 0; run < RUNS; run++) {
    for (const view of ['library', 'portfolio']) {
      const context = await browser.newContext();
      await context.addInitScript(() => window.localStorage.setItem('vellomar:onboarding:v1:complete', '1'));
      const page = await context.newPage();
      const start = Date.now();
      await page.goto(serve.url);
      if (view === 'library') {
        await page.locator('.nav-item[data-view="library"]').click();
        await page.getByTestId('skill-list').locator('.skill-item').first().waitFor();
        await page.getByTestId('library-count').getByText(`${listed.toLocaleString('en-US')} records`).waitFor();
      } else {
        await page.locator('[data-view-frame="portfolio"]').waitFor();
      }
      loads[view].push(Date.now() - start);
      await context.close();
    }
  }
  console.log(`usable Library view: median ${loads.library.length ? median(loads.library) : '-'} ms over ${RUNS} loads ` +
    `(empty Portfolio: ${median(loads.portfolio)} ms; ratio ${(median(loads.library) / median(loads.portfolio)).toFixed(2)})`);

  // Per keystroke, measured in the page: input event to the next frame, and query hand-on to the list painted.
  const context = await browser.newContext();
  await context.addInitScript(() => window.localStorage.setItem('vellomar:onboarding:v1:complete', '1'));
  const page = await context.newPage();
  await page.goto(serve.url);
  await page.locator('.nav-item[data-view="library"]').click();
  await page.getByTestId('library-count').getByText(`${listed.toLocaleString('en-US')} records`).waitFor();
  const { keys, settles } = await page.evaluate(async (queries) => {
    const input = document.querySelector('input[aria-label="Search the library"]');
    const count = document.querySelector('[data-testid="library-count"]');
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const keys = [];
    const settles = [];
    const type = async (value) => {
      const t = performance.now();
      setter.call(input, value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await frame();
      keys.push(performance.now() - t);
    };
    for (const q of queries) {
      for (let i = 1; i <= q.length; i++) await type(q.slice(0, i));
      // The list follows once typing pauses: time from the pause's end to the new count painted.
      const before = count.textContent;
      const typedAt = performance.now();
      await new Promise((resolve) => {
        const obs = new MutationObserver(() => {
          if (count.textContent !== before) {
            obs.disconnect();
            requestAnimationFrame(() => setTimeout(resolve, 0));
          }
        });
        obs.observe(count, { childList: true, subtree: true, characterData: true });
      });
      settles.push(performance.now() - typedAt);
      await type('');
      await new Promise((r) => setTimeout(r, 400));
    }
    return { keys, settles };
  }, QUERIES);
  console.log(`per keystroke (input to painted frame): p50 ${fmt(pct(keys, 50))}, p95 ${fmt(pct(keys, 95))}, max ${fmt(Math.max(...keys))} over ${keys.length} keys`);
  console.log(`filtered list painted after the last key (includes the 120 ms pause): median ${fmt(median(settles))}, max ${fmt(Math.max(...settles))} over ${settles.length} queries`);
  await context.close();
} finally {
  await browser.close();
  await serve.stop();
}
