// Shared by the new user's browser tests: navigation, screenshots in both themes at both sizes,
// a project folder with sure and doubtful assistant files, and the typed folder prompt.
import { join } from 'node:path';
import { ARTIFACTS, writeTree } from './support.mjs';

export { writeTree };

export const go = (page, view) => page.locator(`.nav-item[data-view="${view}"]`).click();
export const pageErrors = (problems) => problems.filter((p) => !p.includes('Failed to load resource'));

/** The page in light and dark at 1400x900 and 1024x768; leaves it light at 1400x900. */
export async function shots(page, name) {
  for (const theme of ['light', 'dark']) {
    const toggle = page.getByTestId('theme-toggle');
    const isDark = (await toggle.getAttribute('aria-label')) === 'Day mode';
    // Dispatched: an open overlay covers the sidebar.
    if ((theme === 'dark') !== isDark) await toggle.dispatchEvent('click');
    for (const [w, h] of [[1400, 900], [1024, 768]]) {
      await page.setViewportSize({ width: w, height: h });
      await page.screenshot({ path: join(ARTIFACTS, `newuser-${name}-${theme}-${w}.png`) });
    }
  }
  await page.getByTestId('theme-toggle').dispatchEvent('click');
  await page.setViewportSize({ width: 1400, height: 900 });
}

export const SKILL = '---\nname: review\ndescription: Review a change\n---\n# Review\nRead the diff.\n';

/** A project folder with sure and doubtful assistant files. */
export function projectFolder(s, name = 'harbor') {
  const root = join(s.home, 'code', name);
  writeTree(root, {
    'CLAUDE.md': '# Harbor\nUse pnpm.\n',
    '.claude/skills/review/SKILL.md': SKILL,
    '.claude/skills/lint/SKILL.md': '---\nname: lint\ndescription: Lint the code\n---\nRun the linter.\n',
    '.claude/notes.txt': 'scratch notes\n',
  });
  return root;
}

export async function choosePath(page, path) {
  const prompt = page.getByTestId('folder-prompt');
  await prompt.waitFor();
  await prompt.getByLabel('Folder path').fill(path);
  await prompt.getByRole('button', { name: 'Choose' }).click();
}
