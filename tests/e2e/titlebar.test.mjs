// The title bar in a narrow window, in a real browser against the real core: at 800 px on the
// Audit view (the longest subtitle) the counters and Summon stay on one line inside the bar.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserTests, ARTIFACTS, openInterface } from './support.mjs';

const env = browserTests({ serve: 'test', prefix: 'titlebar-' });

describe('the title bar', () => {
  it('keeps the title bar on one line at 800 px', async () => {
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.locator('.nav-item[data-view="audit"]').click();
    await page.getByTestId('view-title').filter({ hasText: 'Audit' }).waitFor();
    for (const width of [1280, 800]) {
      await page.setViewportSize({ width, height: 900 });
      await page.screenshot({ path: join(ARTIFACTS, `health-audit-titlebar-${width}.png`) });
      // Text wraps when one of its boxes lies wholly below another (boxes on one line overlap).
      const wrapped = await page.locator('.titlebar-actions > *, .titlebar h1').evaluateAll((els) =>
        els.filter((el) => {
          const range = document.createRange();
          range.selectNodeContents(el);
          const boxes = [...range.getClientRects()].filter((r) => r.width > 0);
          return boxes.some((a) => boxes.some((b) => a.top >= b.bottom));
        }).map((el) => el.dataset.testid ?? el.tagName));
      assert.deepEqual(wrapped, [], `nothing wraps at ${width} px`);
      const bar = await page.locator('.titlebar').boundingBox();
      const actions = await page.locator('.titlebar-actions').boundingBox();
      assert.ok(actions.x + actions.width <= bar.x + bar.width, `the counters stay inside the title bar at ${width} px`);
    }
    assert.deepEqual(problems.filter((p) => p.startsWith('pageerror')), []);
  });
});
