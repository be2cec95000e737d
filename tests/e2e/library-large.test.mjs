// A library larger than one page of the list: the Library view builds the first page at once and
// the rest on request, a new search starts again from the first page, and the graph draws one page.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { browserTests, callCore, openInterface } from './support.mjs';

const RECORDS = 205; // one page of 200 and five more

const env = browserTests({
  prefix: 'library-large-',
  setUp: async ({ serve }) => {
    for (let i = 1; i <= RECORDS; i++) {
      await callCore(serve, 'create_skill', {
        name: `bulk ${i}`,
        description: `Record ${i}`,
        body: 'Body',
        platforms: [],
        triggers: [],
        tags: [],
      });
    }
  },
});

describe('a large library', () => {
  it('lists a page at a time and starts again from the first page on a new search', async () => {
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await page.locator('.nav-item[data-view="library"]').click();
    const items = page.getByTestId('skill-list').locator('.skill-item');
    await items.first().waitFor();
    assert.equal(await items.count(), 200);
    const more = page.getByRole('button', { name: 'Show 5 more (5 not listed)' });
    await more.click();
    assert.equal(await items.count(), RECORDS);
    assert.equal(await more.count(), 0);

    const search = page.getByRole('searchbox');
    await search.fill('name:"bulk 20"');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="skill-list"] .skill-item').length < 20);
    const names = await items.locator('.skill-name').allTextContents();
    assert.deepEqual([...names].sort(), ['bulk 20', 'bulk 200', 'bulk 201', 'bulk 202', 'bulk 203', 'bulk 204', 'bulk 205']);

    await search.fill('');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="skill-list"] .skill-item').length === 200);
    assert.ok(await page.getByRole('button', { name: 'Show 5 more (5 not listed)' }).isVisible());

    // The graph draws one page of records too, and says so.
    await page.getByRole('button', { name: 'Graph', exact: true }).click();
    await page.getByTestId('library-graph').waitFor();
    assert.ok(await page.getByText('The graph draws the first 200 of 205 records; search to narrow it.').isVisible());
    assert.equal(await page.locator('[data-testid="library-graph"] g.graph-node.skill').count(), 200);
    assert.deepEqual(problems, []);
  });
});
