// The core's error texts are written for diagnostics ("Query returned no rows", SQLite's
// constraint texts). Where the interface has nothing better to show, it says in its own words what
// happened and what to do, and keeps the core's text beside it for a problem report.

/** Where the error was met, when the same core text means different things in different places. */
export type ErrorPlace = 'registered-project' | 'record' | 'any';

interface Rule {
  test: RegExp;
  say: (place: ErrorPlace) => string;
}

const RULES: Rule[] = [
  {
    test: /project not found for path|Query returned no rows|^(Database error: )?Not found$/i,
    say: (place) =>
      place === 'registered-project'
        ? 'This project is not registered for deployment yet. Register it to deploy to it and to keep its checklist.'
        : place === 'record'
          ? 'That record is no longer in the library; it may have been deleted. Reload the list.'
          : 'What was asked for is not there any more; it may have been removed. Reload the view and try again.',
  },
  {
    test: /database is locked|database table is locked|SQLITE_BUSY|\bbusy\b/i,
    say: () => 'The library database is busy with another task. Try again in a moment.',
  },
  {
    test: /UNIQUE constraint failed/i,
    say: () => 'An entry with the same name or path already exists. Rename this one or use the existing entry.',
  },
  {
    test: /FOREIGN KEY constraint failed/i,
    say: () => 'Something else still refers to this entry. Remove that first, then try again.',
  },
  {
    test: /no such table|no such column|database disk image is malformed|file is not a database/i,
    say: () => 'The library database could not be read as expected. Copy the diagnostics and send a report.',
  },
  {
    test: /^Path does not exist: /,
    say: () => 'That folder or file does not exist (it may have been moved or deleted). Check the path.',
  },
  {
    test: /Permission denied/i,
    say: () => 'Dunmarrow is not allowed to read or write there. Check the folder’s permissions.',
  },
  {
    test: /^Command \S+ not found$/,
    say: () => 'This window does not offer that action.',
  },
];

/** The interface's own explanation of a core error text, or null when the text speaks for itself. */
export function explainCoreError(text: string, place: ErrorPlace = 'any'): string | null {
  const rule = RULES.find((r) => r.test.test(text));
  return rule ? rule.say(place) : null;
}

/** One line for a toast: the explanation with the core's text in brackets, or the text alone. */
export function friendlyError(e: unknown, place: ErrorPlace = 'any'): string {
  const text = e instanceof Error ? e.message : String(e);
  const said = explainCoreError(text, place);
  return said ? `${said} (${text})` : text;
}
