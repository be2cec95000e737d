// The marketplace registry: tables read over HTTP from the configured registry URL under "/rest/v1/",
// with the registry's anonymous key sent as `apikey` and as a bearer token. The configuration comes from
// browser storage, else from the build; without one every read fails with "Registry not configured".
import { create } from 'zustand';
import { REGISTRY_ANON_KEY, REGISTRY_URL } from '../lib/build';
import { MARKETPLACE_FEATURED, MARKETPLACE_PAGE_SIZE } from '../lib/constants';
import { KEYS, persistentId, readKey, removeKey, writeKey } from '../lib/storage';

export const NOT_CONFIGURED = 'Registry not configured';

export const REGISTRY_TABLES = [
  'registry_skills',
  'registry_versions',
  'registry_authors',
  'registry_stars',
  'registry_downloads',
] as const;
export type RegistryTable = (typeof REGISTRY_TABLES)[number];

export interface RegistryConfig {
  url: string;
  anonKey: string;
}

export type RegistryRow = Record<string, unknown>;

function validConfig(value: unknown): RegistryConfig | null {
  if (!value || typeof value !== 'object') return null;
  const { url, anonKey } = value as Record<string, unknown>;
  if (typeof url !== 'string' || typeof anonKey !== 'string') return null;
  if (!/^https?:\/\//i.test(url.trim()) || !anonKey.trim()) return null;
  return { url: url.trim().replace(/\/+$/, ''), anonKey: anonKey.trim() };
}

export function registryConfig(build: RegistryConfig = { url: REGISTRY_URL, anonKey: REGISTRY_ANON_KEY }): RegistryConfig | null {
  const stored = readKey(KEYS.registryConfig);
  if (stored) {
    try {
      const parsed = validConfig(JSON.parse(stored));
      if (parsed) return parsed;
    } catch {
      /* unreadable stored value: fall back to the build's */
    }
  }
  return validConfig(build);
}

export function saveRegistryConfig(config: RegistryConfig | null): boolean {
  if (config === null) {
    removeKey(KEYS.registryConfig);
    return true;
  }
  const valid = validConfig(config);
  if (!valid) return false;
  writeKey(KEYS.registryConfig, JSON.stringify(valid));
  return true;
}

export function marketplaceClientId(): string {
  return persistentId(KEYS.marketplaceClientId);
}

/** Reads rows of one registry table; `query` is the table query string (select, filters, paging). */
export async function readRegistryTable(
  table: RegistryTable,
  query: Record<string, string>,
  config: RegistryConfig | null = registryConfig(),
): Promise<RegistryRow[]> {
  if (!config) throw new Error(NOT_CONFIGURED);
  const url = `${config.url}/rest/v1/${table}?${new URLSearchParams(query).toString()}`;
  const response = await fetch(url, {
    headers: { apikey: config.anonKey, Authorization: `Bearer ${config.anonKey}`, Accept: 'application/json' },
    credentials: 'omit',
  });
  if (!response.ok) throw new Error(`Registry returned ${response.status}`);
  const rows = (await response.json()) as unknown;
  if (!Array.isArray(rows)) throw new Error('Registry returned an unexpected reply');
  return rows as RegistryRow[];
}

export interface MarketplaceState {
  skills: RegistryRow[];
  featured: RegistryRow[];
  page: number;
  hasMore: boolean;
  loading: boolean;
  error: string | null;
  loadPage(page: number): Promise<void>;
}

export const useMarketplace = create<MarketplaceState>()((set) => ({
  skills: [],
  featured: [],
  page: 0,
  hasMore: false,
  loading: false,
  error: null,
  async loadPage(page) {
    set({ loading: true, error: null });
    try {
      const rows = await readRegistryTable('registry_skills', {
        select: '*',
        limit: String(MARKETPLACE_PAGE_SIZE),
        offset: String(page * MARKETPLACE_PAGE_SIZE),
      });
      set((s) => ({
        skills: rows,
        featured: page === 0 ? rows.slice(0, MARKETPLACE_FEATURED) : s.featured,
        page,
        hasMore: rows.length === MARKETPLACE_PAGE_SIZE,
        loading: false,
      }));
    } catch (e) {
      set({ skills: [], featured: [], loading: false, hasMore: false, error: (e as Error).message });
    }
  },
}));
