// The one way the interface reaches the core: `invoke(name, args)` for calls and `listen(name, handler)`
// for events. Two carriers exist and only this module knows which one is in use:
//  - inside the desktop window, the shell's script message handler `dunmarrow`; the shell answers through
//    `window.__DUNMARROW__.resolve(id, ok, value)` and pushes events through `window.__DUNMARROW__.event`;
//  - in a browser opened by the test harness, HTTP on the loopback origin (POST /invoke/NAME) and one
//    server-sent event stream (/events).
// Every failed call is recorded in the diagnostics ring before the caller sees it, so a call that fails
// anywhere in the interface is visible there even when the caller ignores the error.
import { recordError } from '../lib/diagnostics';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Args = Record<string, unknown>;
export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

/** A rejected call: `message` is the core's error text exactly as it was sent. */
export class InvokeError extends Error {
  readonly command: string;
  constructor(command: string, message: string) {
    super(message);
    this.name = 'InvokeError';
    this.command = command;
  }
}

interface ScriptMessageHandler {
  postMessage(message: string): void;
}

interface Bridge {
  resolve(id: number, ok: boolean, value: unknown): void;
  event(name: string, payload: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { dunmarrow?: ScriptMessageHandler } };
    __DUNMARROW__?: Bridge;
  }
}

export const TOKEN_STORAGE_KEY = 'dunmarrow:serve-token';

interface Pending {
  command: string;
  resolve(value: unknown): void;
  reject(error: InvokeError): void;
}

const pending = new Map<number, Pending>();
const handlers = new Map<string, Set<EventHandler>>();
let nextId = 1;

function dispatchEvent(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (e) {
      recordError(`event ${name}`, errorText(e));
    }
  }
}

/** Installed at module load so the shell can answer calls and push events as soon as the page runs. */
function installBridge(): void {
  if (typeof window === 'undefined') return;
  window.__DUNMARROW__ = {
    resolve(id: number, ok: boolean, value: unknown) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value === undefined ? null : value);
      else call.reject(new InvokeError(call.command, typeof value === 'string' ? value : JSON.stringify(value)));
    },
    event(name: string, payload: unknown) {
      dispatchEvent(name, payload);
    },
  };
}
installBridge();

function windowHandler(): ScriptMessageHandler | undefined {
  return typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.dunmarrow;
}

let cachedToken: string | null | undefined;

/** The loopback token: taken from `?token=` once, kept in sessionStorage, and removed from the address bar. */
export function serveToken(): string | null {
  if (cachedToken !== undefined) return cachedToken;
  let token: string | null = null;
  try {
    const url = new URL(window.location.href);
    const fromQuery = url.searchParams.get('token');
    if (fromQuery) {
      token = fromQuery;
      window.sessionStorage.setItem(TOKEN_STORAGE_KEY, fromQuery);
      url.searchParams.delete('token');
      window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
    } else {
      token = window.sessionStorage.getItem(TOKEN_STORAGE_KEY);
    }
  } catch {
    token = null;
  }
  cachedToken = token;
  return token;
}

/** Forget the cached token (tests only). */
export function resetTransportForTests(): void {
  cachedToken = undefined;
  pending.clear();
  handlers.clear();
  eventSource?.close();
  eventSource = null;
  nextId = 1;
  installBridge();
}

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

function invokeWindow(handler: ScriptMessageHandler, command: string, args: Args): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { command, resolve, reject });
    try {
      handler.postMessage(JSON.stringify({ id, cmd: command, args }));
    } catch (e) {
      pending.delete(id);
      reject(new InvokeError(command, errorText(e)));
    }
  });
}

async function invokeHttp(command: string, args: Args): Promise<unknown> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  const token = serveToken();
  if (token) headers['X-Dunmarrow-Token'] = token;
  let response: Response;
  try {
    response = await fetch('/invoke/' + command, {
      method: 'POST',
      headers,
      body: JSON.stringify(args),
      credentials: 'same-origin',
    });
  } catch (e) {
    throw new InvokeError(command, `could not reach the core: ${errorText(e)}`);
  }
  const text = await response.text();
  let reply: unknown;
  try {
    reply = JSON.parse(text);
  } catch {
    throw new InvokeError(command, `HTTP ${response.status}: ${text.trim() || response.statusText}`);
  }
  if (reply && typeof reply === 'object' && 'ok' in reply) {
    const r = reply as { ok: unknown; value?: unknown; error?: unknown };
    if (r.ok === true) return r.value === undefined ? null : r.value;
    throw new InvokeError(command, typeof r.error === 'string' ? r.error : JSON.stringify(r.error ?? null));
  }
  throw new InvokeError(command, `HTTP ${response.status}: unexpected reply ${text.slice(0, 200)}`);
}

/**
 * Calls one command of the core. Resolves with the command's result value, rejects with an
 * `InvokeError` carrying the core's text. Every failure is also put into the diagnostics ring.
 */
export async function invoke<T = unknown>(command: string, args: Args = {}, options: InvokeOptions = {}): Promise<T> {
  const handler = windowHandler();
  try {
    const value = handler ? await invokeWindow(handler, command, args) : await invokeHttp(command, args);
    return value as T;
  } catch (e) {
    const error = e instanceof InvokeError ? e : new InvokeError(command, errorText(e));
    if (!options.expected?.(error.message)) recordError(command, error.message);
    throw error;
  }
}

export interface InvokeOptions {
  /** An answer that is a state rather than a fault: the caller handles it and diagnostics stay clean. */
  expected?: (message: string) => boolean;
}

let eventSource: EventSource | null = null;
const streamListeners = new Map<string, (e: MessageEvent) => void>();

function ensureEventSource(): EventSource | null {
  if (eventSource) return eventSource;
  if (typeof EventSource === 'undefined') return null;
  eventSource = new EventSource('/events');
  return eventSource;
}

function attachStream(name: string): void {
  if (windowHandler() || streamListeners.has(name)) return;
  const source = ensureEventSource();
  if (!source) return;
  const listener = (e: MessageEvent) => {
    let payload: unknown = null;
    try {
      payload = e.data === undefined || e.data === '' ? null : JSON.parse(e.data);
    } catch {
      recordError(`event ${name}`, `undecodable event payload: ${String(e.data).slice(0, 200)}`);
      return;
    }
    dispatchEvent(name, payload);
  };
  streamListeners.set(name, listener);
  source.addEventListener(name, listener as EventListener);
}

/** Subscribes to a named event of the core; returns the function that ends the subscription. */
export function listen(name: string, handler: EventHandler): Unlisten {
  let set = handlers.get(name);
  if (!set) {
    set = new Set();
    handlers.set(name, set);
  }
  set.add(handler);
  attachStream(name);
  return () => {
    handlers.get(name)?.delete(handler);
  };
}
