// Product analytics: one POST per event to the "/capture/" path of the configured endpoint. Nothing
// leaves the page when the build has no analytics key or host, or when the user has opted out.
// Failures are ignored: analytics never disturbs the interface.
import { ANALYTICS_HOST, ANALYTICS_KEY } from './build';
import { KEYS, persistentId, readKey, writeKey } from './storage';

export type AnalyticsEvent = 'app_opened' | 'onboarding_step_completed' | 'drift_demo_viewed';

export interface AnalyticsSettings {
  host: string;
  key: string;
}

const buildSettings: AnalyticsSettings = { host: ANALYTICS_HOST, key: ANALYTICS_KEY };

export function isOptedOut(): boolean {
  return readKey(KEYS.analyticsOptOut) === '1';
}

export function setOptedOut(optedOut: boolean): void {
  writeKey(KEYS.analyticsOptOut, optedOut ? '1' : '0');
}

export function captureUrl(host: string): string {
  return host.replace(/\/+$/, '') + '/capture/';
}

/** Sends one event; resolves true when a request was made (whatever its outcome). */
export async function track(
  event: AnalyticsEvent,
  properties: Record<string, unknown> = {},
  settings: AnalyticsSettings = buildSettings,
): Promise<boolean> {
  if (!settings.key || !settings.host || isOptedOut()) return false;
  const body = {
    api_key: settings.key,
    event,
    distinct_id: persistentId(KEYS.anonId),
    properties: { ...properties, $lib: 'dunmarrow-app' },
  };
  try {
    await fetch(captureUrl(settings.host), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      credentials: 'omit',
      keepalive: true,
    });
  } catch {
    /* ignored */
  }
  return true;
}
