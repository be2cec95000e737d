// The provider table, fetched once per session, and the application settings the frame needs.
import { create } from 'zustand';
import * as cmd from '../ipc/commands';
import type { AppConfigView, ProviderSpec } from '../ipc/types';
import { DEFAULT_TOOLS } from '../lib/constants';

export interface ProvidersState {
  providers: ProviderSpec[] | null;
  config: AppConfigView | null;
  loadProviders(): Promise<void>;
  loadConfig(): Promise<void>;
  setConfig(config: AppConfigView): void;
}

let providersRequest: Promise<void> | null = null;

export const useProviders = create<ProvidersState>()((set) => ({
  providers: null,
  config: null,
  loadProviders() {
    // Cached for the session: one request, shared by every caller; a failure allows a later retry.
    if (!providersRequest) {
      providersRequest = cmd
        .getProviders()
        .then((providers) => set({ providers: Array.isArray(providers) ? providers : [] }))
        .catch(() => {
          providersRequest = null;
        });
    }
    return providersRequest;
  },
  async loadConfig() {
    try {
      set({ config: await cmd.getAppConfig() });
    } catch {
      /* recorded in diagnostics; the defaults stand */
    }
  },
  setConfig(config) {
    set({ config });
  },
}));

export function resetProvidersCacheForTests(): void {
  providersRequest = null;
  useProviders.setState({ providers: null, config: null });
}

/**
 * Assistants offered for deployment: the table's deployment targets (the default list while the
 * table is not loaded), minus the ones the user switched off.
 */
export function deployTools(providers: ProviderSpec[] | null, config: AppConfigView | null): string[] {
  const disabled = new Set((config?.disabled_providers ?? []).map((id) => id.toLowerCase()));
  const ids = providers ? providers.filter((p) => p.deploy_target).map((p) => p.id) : [...DEFAULT_TOOLS];
  return ids.filter((id) => !disabled.has(id));
}
