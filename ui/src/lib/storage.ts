// Browser-storage keys of the interface. Storage can be unavailable (private modes, a full quota):
// every access is guarded so a storage failure never breaks the page.
export const KEYS = {
  theme: 'vellomar:theme',
  onboardingComplete: 'vellomar:onboarding:v1:complete',
  explainerDismissed: (id: string) => `vellomar.explainer.${id}.dismissed`,
  anonId: 'dunmarrow:anon-id',
  analyticsOptOut: 'dunmarrow:analytics:opt-out',
  marketplaceClientId: 'vellomar_client_id',
  registryConfig: 'vellomar_registry_config',
  lastView: 'dunmarrow:view',
} as const;

export function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    /* storage unavailable: the value lives for this page only */
  }
}

export function removeKey(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    /* ignored */
  }
}

export function randomUuid(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const bytes = new Uint8Array(16);
  if (c && typeof c.getRandomValues === 'function') c.getRandomValues(bytes);
  else for (let i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** A UUID kept under `key`, made on first use. */
export function persistentId(key: string): string {
  const existing = readKey(key);
  if (existing) return existing;
  const id = randomUuid();
  writeKey(key, id);
  return id;
}
