import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KEYS } from '../lib/storage';
import { NOT_CONFIGURED, readRegistryTable, registryConfig, saveRegistryConfig, useMarketplace } from './marketplace';

const NONE = { url: '', anonKey: '' };
let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  window.localStorage.clear();
  fetchMock = vi.fn(async () => new Response('[]'));
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => vi.unstubAllGlobals());

describe('marketplace registry', () => {
  it('fails with "Registry not configured" and sends nothing without a configuration', async () => {
    await expect(readRegistryTable('registry_skills', {}, registryConfig(NONE))).rejects.toThrow(NOT_CONFIGURED);
    await useMarketplace.getState().loadPage(0);
    expect(useMarketplace.getState().error).toBe(NOT_CONFIGURED);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it.each([
    ['not JSON', '{nope'],
    ['without a key', JSON.stringify({ url: 'https://r.example.test' })],
    ['with a non-http URL', JSON.stringify({ url: 'file:///etc', anonKey: 'k' })],
  ])('ignores a stored configuration %s', (_label, stored) => {
    window.localStorage.setItem(KEYS.registryConfig, stored);
    expect(registryConfig(NONE)).toBeNull();
  });

  it('prefers the stored configuration over the build one', () => {
    saveRegistryConfig({ url: 'https://mine.example.test/', anonKey: ' anon ' });
    expect(JSON.parse(window.localStorage.getItem(KEYS.registryConfig)!)).toEqual({ url: 'https://mine.example.test', anonKey: 'anon' });
    expect(registryConfig({ url: 'https://build.example.test', anonKey: 'b' })).toEqual({ url: 'https://mine.example.test', anonKey: 'anon' });
  });

  it('reads a table under /rest/v1/ with the anonymous key as apikey and bearer token', async () => {
    fetchMock.mockResolvedValue(new Response(JSON.stringify([{ id: 1 }])));
    const rows = await readRegistryTable('registry_versions', { select: '*', limit: '50' }, { url: 'https://r.example.test', anonKey: 'anon' });
    expect(rows).toEqual([{ id: 1 }]);
    const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(url).toBe('https://r.example.test/rest/v1/registry_versions?select=*&limit=50');
    expect(init.headers).toMatchObject({ apikey: 'anon', Authorization: 'Bearer anon' });
  });

  it('pages by 50 and features the first 6', async () => {
    saveRegistryConfig({ url: 'https://r.example.test', anonKey: 'anon' });
    const rows = Array.from({ length: 50 }, (_, i) => ({ id: String(i) }));
    fetchMock.mockResolvedValue(new Response(JSON.stringify(rows)));
    await useMarketplace.getState().loadPage(1);
    const url = new URL((fetchMock.mock.calls[0] as [string])[0]);
    expect(url.searchParams.get('limit')).toBe('50');
    expect(url.searchParams.get('offset')).toBe('50');
    fetchMock.mockResolvedValue(new Response(JSON.stringify(rows)));
    await useMarketplace.getState().loadPage(0);
    expect(useMarketplace.getState()).toMatchObject({ page: 0, hasMore: true, error: null });
    expect(useMarketplace.getState().featured.map((r) => r.id)).toEqual(['0', '1', '2', '3', '4', '5']);
  });

  it('reports an HTTP failure of the registry', async () => {
    fetchMock.mockResolvedValue(new Response('no', { status: 401 }));
    await expect(readRegistryTable('registry_stars', {}, { url: 'https://r.example.test', anonKey: 'a' })).rejects.toThrow(
      'Registry returned 401',
    );
  });
});
