// What a new user meets, walked in a real browser against the real core: the wizard's first import
// and Collect beside an existing library, the one-click registration of a portfolio project, the
// drift badge following the watcher, the Library at 1024x768, the version history, keyboard use of
// every overlay, and typed folder paths where no dialog exists. Screenshots in light and dark at
// 1400x900 and 1024x768 go to the artifacts folder.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { browserTests, openInterface } from './support.mjs';
import { go, pageErrors, shots } from './newuser-support.mjs';

const env = browserTests({ serve: 'test', serveOptions: { args: ['--test-events'] }, prefix: 'newuser-keyboard-' });

describe('keyboard and focus', () => {
  /** Opens an overlay with `open`, checks focus went in and Tab stays in, closes it with Escape, and checks focus came back. */
  async function roundTrip(page, opener, dialog) {
    await opener.focus();
    await opener.press('Enter');
    await dialog.waitFor();
    assert.ok(await dialog.evaluate((el) => el.contains(document.activeElement)), 'focus went into the overlay');
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await dialog.evaluate((el) => el.contains(document.activeElement)), `Tab ${i + 1} left the overlay`);
    }
    await page.keyboard.press('Shift+Tab');
    assert.ok(await dialog.evaluate((el) => el.contains(document.activeElement)), 'Shift+Tab left the overlay');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.ok(await opener.evaluate((el) => el === document.activeElement), 'focus came back to the opener');
  }

  it('every overlay takes focus, keeps Tab inside, closes on Escape and gives focus back', async () => {
    const { page, problems } = await openInterface(env.context, env.serve.url);
    await roundTrip(page, page.getByTestId('summon'), page.getByRole('dialog', { name: 'Summon' }));
    await roundTrip(page, page.getByTestId('open-diagnostics'), page.getByTestId('diagnostics'));
    await roundTrip(page, page.getByTestId('github-updates'), page.getByTestId('updates-drawer'));
    await roundTrip(page, page.getByTestId('drift-badge'), page.getByTestId('drift-panel'));
    const add = page.getByRole('button', { name: 'Add project' });
    await roundTrip(page, add, page.getByTestId('wizard'));
    // The folder prompt over the wizard: Escape closes the prompt only.
    await add.click();
    const choose = page.getByTestId('wizard').getByRole('button', { name: 'Choose folder…' });
    await roundTrip(page, choose, page.getByTestId('folder-prompt'));
    await page.getByTestId('wizard').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('wizard').waitFor({ state: 'detached' });

    // The tour, reopened as Settings does; Escape skips it.
    await page.evaluate(() => window.dispatchEvent(new Event('dunmarrow:replay-tour')));
    const tour = page.getByRole('dialog', { name: 'Tour' });
    await tour.waitFor();
    assert.ok(await tour.evaluate((el) => el.contains(document.activeElement)));
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.ok(await tour.evaluate((el) => el.contains(document.activeElement)));
    await page.keyboard.press('Escape');
    await tour.waitFor({ state: 'detached' });

    // The collapsed sidebar: nothing wider than the rail.
    await page.getByRole('button', { name: 'Collapse sidebar' }).click();
    const spill = await page.locator('aside.sidebar').evaluate((aside) => {
      const edge = aside.getBoundingClientRect().right;
      return [...aside.querySelectorAll('*')].filter((el) => el.getBoundingClientRect().right > edge + 1).map((el) => el.outerHTML.slice(0, 80));
    });
    assert.deepEqual(spill, []);
    await shots(page, 'sidebar-collapsed');
    assert.deepEqual(pageErrors(problems), []);
  });
});

