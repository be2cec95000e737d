import { describe, expect, it } from 'vitest';
import { explainCoreError, friendlyError } from './coreErrors';

describe('core error wording', () => {
  it.each([
    ['Database error: Query returned no rows', 'registered-project', /not registered for deployment/],
    ['project not found for path /p: Query returned no rows', 'registered-project', /Register it/],
    ['Database error: Not found', 'record', /no longer in the library/],
    ['Query returned no rows', 'any', /not there any more/],
    ['Database error: database is locked', 'any', /busy/],
    ['Database error: UNIQUE constraint failed: projects.path', 'any', /already exists/],
    ['Database error: FOREIGN KEY constraint failed', 'any', /still refers/],
    ['Database error: no such table: skills', 'any', /could not be read/],
    ['Path does not exist: /nope', 'any', /does not exist/],
    ['Command shell:dialog_open not found', 'any', /does not offer/],
  ] as const)('%s (%s)', (text, place, said) => {
    expect(explainCoreError(text, place)).toMatch(said);
  });

  it('leaves texts that already speak to the user alone', () => {
    for (const text of ['A name is required', 'Tool name is required.', 'Registry not configured', 'No GitHub token is set'])
      expect(explainCoreError(text)).toBeNull();
  });

  it('keeps the core text in brackets after the explanation', () => {
    expect(friendlyError(new Error('Query returned no rows'))).toBe(
      'What was asked for is not there any more; it may have been removed. Reload the view and try again. (Query returned no rows)',
    );
    expect(friendlyError('plain words')).toBe('plain words');
  });
});
