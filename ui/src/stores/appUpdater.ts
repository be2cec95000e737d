// The application updater's offer: a silent check shortly after start; when a newer build is offered
// the user can download and install it, and the application restarts.
import { create } from 'zustand';
import { checkForAppUpdate, downloadAndInstallUpdate, isUpdaterNotConfigured, restartApp, type UpdateOffer } from '../ipc/platform';

export type UpdaterStatus = 'idle' | 'checking' | 'available' | 'installing' | 'failed' | 'unconfigured';

export interface AppUpdaterState {
  offer: UpdateOffer | null;
  status: UpdaterStatus;
  error: string | null;
  check(): Promise<void>;
  install(): Promise<void>;
  dismiss(): void;
}

export const useAppUpdater = create<AppUpdaterState>()((set, get) => ({
  offer: null,
  status: 'idle',
  error: null,
  async check() {
    if (get().status === 'checking' || get().status === 'installing') return;
    set({ status: 'checking' });
    try {
      const offer = await checkForAppUpdate();
      const valid = offer && typeof offer === 'object' && typeof offer.version === 'string';
      set({ offer: valid ? offer : null, status: valid ? 'available' : 'idle', error: null });
    } catch (e) {
      // Silent: the reason is in diagnostics, nothing is offered. A build without a release feed
      // is a state of its own, shown in Settings.
      set({ offer: null, status: isUpdaterNotConfigured((e as Error).message) ? 'unconfigured' : 'idle' });
    }
  },
  async install() {
    if (!get().offer || get().status === 'installing') return;
    set({ status: 'installing', error: null });
    try {
      await downloadAndInstallUpdate();
      await restartApp();
    } catch (e) {
      set({ status: 'failed', error: (e as Error).message });
    }
  },
  dismiss() {
    set({ offer: null, status: 'idle', error: null });
  },
}));
