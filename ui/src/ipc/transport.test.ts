import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearDiagnostics, diagnostics } from '../lib/diagnostics';
import { InvokeError, TOKEN_STORAGE_KEY, invoke, listen, resetTransportForTests } from './transport';

function setUrl(url: string) {
  window.history.replaceState(null, '', url);
}

beforeEach(() => {
  clearDiagnostics();
  window.sessionStorage.clear();
  delete window.webkit;
  setUrl('/');
  resetTransportForTests();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.webkit;
});

describe('window transport', () => {
  function installHandler() {
    const posted: Array<{ id: number; cmd: string; args: Record<string, unknown> }> = [];
    window.webkit = { messageHandlers: { dunmarrow: { postMessage: (m: string) => posted.push(JSON.parse(m)) } } };
    return posted;
  }

  it('posts {id, cmd, args} and resolves with the value the shell hands back', async () => {
    const posted = installHandler();
    const first = invoke('get_skill', { id: 'a' });
    const second = invoke('list_skills');
    expect(posted).toEqual([
      { id: 1, cmd: 'get_skill', args: { id: 'a' } },
      { id: 2, cmd: 'list_skills', args: {} },
    ]);
    // Answers may come back in any order.
    window.__DUNMARROW__!.resolve(2, true, [{ id: 'x' }]);
    window.__DUNMARROW__!.resolve(1, true, { id: 'a', name: 'A' });
    await expect(second).resolves.toEqual([{ id: 'x' }]);
    await expect(first).resolves.toEqual({ id: 'a', name: 'A' });
  });

  it('rejects with the error text and records it; unknown or repeated ids are ignored', async () => {
    const posted = installHandler();
    const call = invoke('no_such_command', {});
    window.__DUNMARROW__!.resolve(99, true, 'stray');
    window.__DUNMARROW__!.resolve(posted[0].id, false, 'Command no_such_command not found');
    window.__DUNMARROW__!.resolve(posted[0].id, true, 'late');
    const error = await call.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(InvokeError);
    expect((error as InvokeError).message).toBe('Command no_such_command not found');
    expect(diagnostics().map((d) => [d.source, d.message])).toEqual([['no_such_command', 'Command no_such_command not found']]);
  });

  it('delivers pushed events to listeners until they unlisten', () => {
    installHandler();
    const seen: unknown[] = [];
    const stop = listen('vellomar://updates-available', (p) => seen.push(p));
    window.__DUNMARROW__!.event('vellomar://updates-available', 3);
    window.__DUNMARROW__!.event('something-else', 1);
    stop();
    window.__DUNMARROW__!.event('vellomar://updates-available', 4);
    expect(seen).toEqual([3]);
  });

  it('a throwing listener lands in diagnostics and does not stop the others', () => {
    installHandler();
    const seen: unknown[] = [];
    listen('session:ingest_progress', () => {
      throw new Error('boom');
    });
    listen('session:ingest_progress', (p) => seen.push(p));
    window.__DUNMARROW__!.event('session:ingest_progress', { done: true });
    expect(seen).toEqual([{ done: true }]);
    expect(diagnostics()[0]).toMatchObject({ source: 'event session:ingest_progress', message: 'boom' });
  });
});

describe('HTTP transport', () => {
  function stubFetch(reply: (url: string, init: RequestInit) => Response | Promise<Response>) {
    const fetchMock = vi.fn(async (url: string, init: RequestInit) => reply(url, init));
    vi.stubGlobal('fetch', fetchMock);
    return fetchMock;
  }

  it('takes the token from the address once, keeps it for the session and sends it with every call', async () => {
    setUrl('/?token=t0k&x=1');
    resetTransportForTests();
    const fetchMock = stubFetch(() => new Response(JSON.stringify({ ok: true, value: [1] })));
    await expect(invoke('list_skills')).resolves.toEqual([1]);
    expect(window.sessionStorage.getItem(TOKEN_STORAGE_KEY)).toBe('t0k');
    expect(window.location.search).toBe('?x=1');
    // A reload finds the token in session storage.
    resetTransportForTests();
    await invoke('get_skill', { id: 's' });
    const [url, init] = fetchMock.mock.calls[1];
    expect(url).toBe('/invoke/get_skill');
    expect(init.method).toBe('POST');
    expect((init.headers as Record<string, string>)['X-Dunmarrow-Token']).toBe('t0k');
    expect((init.headers as Record<string, string>)['Content-Type']).toBe('application/json');
    expect(JSON.parse(init.body as string)).toEqual({ id: 's' });
  });

  it.each([
    ['an error reply', () => new Response(JSON.stringify({ ok: false, error: 'Not found' })), 'Not found'],
    ['a non-JSON reply', () => new Response('forbidden', { status: 403 }), 'HTTP 403: forbidden'],
    ['a reply of another shape', () => new Response('[1]'), 'HTTP 200: unexpected reply [1]'],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), 'could not reach the core: Failed to fetch'],
  ])('turns %s into a rejected call in diagnostics', async (_label, reply, message) => {
    stubFetch(reply as () => Response);
    await expect(invoke('get_skill', { id: 'x' })).rejects.toThrow(message);
    expect(diagnostics().at(-1)).toMatchObject({ source: 'get_skill', message });
  });

  it('resolves a missing value as null', async () => {
    stubFetch(() => new Response(JSON.stringify({ ok: true })));
    await expect(invoke('delete_skill', { id: 'x' })).resolves.toBeNull();
  });
});

describe('HTTP event stream', () => {
  it('opens one stream for all listeners and decodes named events', () => {
    const sources: FakeSource[] = [];
    class FakeSource {
      listeners = new Map<string, (e: { data: string }) => void>();
      constructor(public url: string) {
        sources.push(this);
      }
      addEventListener(name: string, fn: (e: { data: string }) => void) {
        this.listeners.set(name, fn);
      }
      close() {}
      emit(name: string, data: string) {
        this.listeners.get(name)?.({ data });
      }
    }
    vi.stubGlobal('EventSource', FakeSource);
    resetTransportForTests();
    const checked: unknown[] = [];
    const progress: unknown[] = [];
    listen('vellomar://updates-checked', (p) => checked.push(p));
    listen('session:ingest_progress', (p) => progress.push(p));
    expect(sources.map((s) => s.url)).toEqual(['/events']);
    sources[0].emit('vellomar://updates-checked', '{"updates_found":2}');
    sources[0].emit('session:ingest_progress', 'not json');
    expect(checked).toEqual([{ updates_found: 2 }]);
    expect(progress).toEqual([]);
    expect(diagnostics().at(-1)?.source).toBe('event session:ingest_progress');
  });
});
