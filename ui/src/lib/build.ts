// Settings fixed when the interface is built. None of the outside services has a built-in default:
// without a value the feature stays off (analytics) or says it is not configured (marketplace).
const env = import.meta.env as Record<string, string | undefined>;

function setting(name: string): string {
  return (env[name] ?? '').trim();
}

export const APP_VERSION = '2.1.0';
export const ANALYTICS_HOST = setting('VITE_ANALYTICS_HOST');
export const ANALYTICS_KEY = setting('VITE_ANALYTICS_KEY');
export const REGISTRY_URL = setting('VITE_REGISTRY_URL');
export const REGISTRY_ANON_KEY = setting('VITE_REGISTRY_ANON_KEY');
export const SUPPORT_EMAIL = setting('VITE_SUPPORT_EMAIL');
