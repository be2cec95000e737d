import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useUi } from '../stores/ui';
import { errorText, useCommand, type Command, type FailureShown } from './useCommand';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let latest: Command;

function Probe({ shown, describe }: { shown?: FailureShown; describe?: (e: unknown) => string }) {
  latest = useCommand(shown, describe);
  return null;
}

function mount(shown?: FailureShown, describe?: (e: unknown) => string) {
  act(() => root.render(<Probe shown={shown} describe={describe} />));
}

/** A call the test settles by hand, so the busy flag can be seen while it runs. */
function pending<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const toasts = () => useUi.getState().toasts.map(({ kind, text }) => ({ kind, text }));

beforeEach(() => {
  useUi.setState({ toasts: [] });
  root = createRoot(document.createElement('div'));
});
afterEach(() => act(() => root.unmount()));

describe('useCommand', () => {
  it('is busy while the call runs and hands back its value', async () => {
    mount();
    const call = pending<number>();
    let result: Promise<number | undefined> | undefined;
    act(() => {
      result = latest.run(() => call.promise);
    });
    expect(latest.busy).toBe(true);
    await act(async () => call.resolve(7));
    expect(await result).toBe(7);
    expect(latest.busy).toBe(false);
    expect(toasts()).toEqual([]);
  });

  it.each<[FailureShown, unknown, { toast: string | null; error: string | null }]>([
    ['toast', new Error('disk full'), { toast: 'disk full', error: null }],
    ['inline', new Error('disk full'), { toast: null, error: 'disk full' }],
    ['inline', 'plain text thrown', { toast: null, error: 'plain text thrown' }],
  ])('shows a failure as %s (%s)', async (shown, thrown, want) => {
    mount(shown);
    let result: unknown = 'unset';
    await act(async () => {
      result = await latest.run(() => Promise.reject(thrown));
    });
    expect(result).toBeUndefined();
    expect(latest.busy).toBe(false);
    expect(latest.error).toBe(want.error);
    expect(toasts()).toEqual(want.toast === null ? [] : [{ kind: 'error', text: want.toast }]);
  });

  it('clears the inline error when the next call starts', async () => {
    mount('inline');
    await act(async () => {
      await latest.run(() => Promise.reject(new Error('first')));
    });
    expect(latest.error).toBe('first');
    const call = pending<void>();
    act(() => {
      void latest.run(() => call.promise);
    });
    expect(latest.error).toBeNull();
    await act(async () => call.resolve());
  });

  it('words the failure with the given text and lets onError take it instead', async () => {
    mount('toast', (e) => `Check failed: ${errorText(e)}`);
    await act(async () => {
      await latest.run(() => Promise.reject(new Error('offline')));
    });
    const taken: unknown[] = [];
    await act(async () => {
      await latest.run(() => Promise.reject(new Error('second')), { onError: (e) => taken.push(e) });
    });
    expect(toasts()).toEqual([{ kind: 'error', text: 'Check failed: offline' }]);
    expect(taken.map(errorText)).toEqual(['second']);
  });

  it.each([
    ['success', () => Promise.resolve()],
    ['failure', () => Promise.reject(new Error('no'))],
  ])('runs settle after %s and drops the busy flag only when it is done', async (_, body) => {
    mount();
    const settled = pending<void>();
    let settling = false;
    let done: Promise<unknown> | undefined;
    await act(async () => {
      done = latest.run(body, {
        settle: () => {
          settling = true;
          return settled.promise;
        },
      });
    });
    expect(settling).toBe(true);
    expect(latest.busy).toBe(true);
    await act(async () => {
      settled.resolve();
      await done;
    });
    expect(latest.busy).toBe(false);
  });
});
