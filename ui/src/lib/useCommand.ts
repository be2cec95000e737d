// One busy flag and one way to show a failure for the actions of a view: the button that started a
// call stays disabled until it settles, and its error becomes a toast or a line beside the form.
import { useCallback, useState } from 'react';
import { useUi } from '../stores/ui';

/** The text of whatever a call threw: an Error's message, else the value itself. */
export const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** Where a failed call's text goes: a toast, or the `error` line the view shows itself. */
export type FailureShown = 'toast' | 'inline';

export interface RunOptions {
  /** Takes the failure instead of the toast or the error line. */
  onError?: (e: unknown) => void;
  /** Runs after success and failure alike, before the busy flag drops. */
  settle?: () => unknown;
}

export interface Command {
  busy: boolean;
  error: string | null;
  setError(text: string | null): void;
  /** Runs `body` while busy; resolves with its value, or with undefined when it failed. */
  run<T>(body: () => Promise<T>, options?: RunOptions): Promise<T | undefined>;
}

export function useCommand(shown: FailureShown = 'toast', describe: (e: unknown) => string = errorText): Command {
  const toast = useUi((s) => s.toast);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = useCallback(
    async <T>(body: () => Promise<T>, { onError, settle }: RunOptions = {}): Promise<T | undefined> => {
      setBusy(true);
      if (shown === 'inline') setError(null);
      try {
        return await body();
      } catch (e) {
        if (onError) onError(e);
        else if (shown === 'inline') setError(describe(e));
        else toast(describe(e), 'error');
        return undefined;
      } finally {
        await settle?.();
        setBusy(false);
      }
    },
    [shown, describe, toast],
  );
  return { busy, error, setError, run };
}
