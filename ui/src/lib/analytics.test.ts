import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { captureUrl, setOptedOut, track } from './analytics';
import { KEYS } from './storage';

const SETTINGS = { host: 'https://events.example.test/', key: 'phc_test' };
let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  window.localStorage.clear();
  fetchMock = vi.fn(async () => new Response('{}'));
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => vi.unstubAllGlobals());

describe('analytics', () => {
  it.each([
    ['without a project key', { host: SETTINGS.host, key: '' }, null],
    ['without a host', { host: '', key: 'phc_test' }, null],
    ['when opted out', SETTINGS, '1'],
  ])('sends nothing %s', async (_label, settings, optOut) => {
    if (optOut) window.localStorage.setItem(KEYS.analyticsOptOut, optOut);
    await expect(track('app_opened', {}, settings)).resolves.toBe(false);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('sends nothing with the build as it is configured here (no key is built in)', async () => {
    await expect(track('app_opened')).resolves.toBe(false);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('posts the event with the anonymous id and the library marker; the id stays the same', async () => {
    setOptedOut(false);
    await track('onboarding_step_completed', { step: 'drift' }, SETTINGS);
    await track('app_opened', {}, SETTINGS);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(url).toBe('https://events.example.test/capture/');
    expect(init.method).toBe('POST');
    const body = JSON.parse(init.body as string);
    expect(body).toEqual({
      api_key: 'phc_test',
      event: 'onboarding_step_completed',
      distinct_id: window.localStorage.getItem(KEYS.anonId),
      properties: { step: 'drift', $lib: 'dunmarrow-app' },
    });
    expect(body.distinct_id).toMatch(/^[0-9a-f-]{36}$/);
    expect(JSON.parse((fetchMock.mock.calls[1] as [string, RequestInit])[1].body as string).distinct_id).toBe(body.distinct_id);
  });

  it('ignores a failing endpoint', async () => {
    fetchMock.mockRejectedValue(new TypeError('offline'));
    await expect(track('app_opened', {}, SETTINGS)).resolves.toBe(true);
  });

  it('builds the capture path without doubled slashes', () => {
    expect(captureUrl('https://a.test')).toBe('https://a.test/capture/');
    expect(captureUrl('https://a.test///')).toBe('https://a.test/capture/');
  });
});
