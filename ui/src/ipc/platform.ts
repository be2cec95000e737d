// Services of the desktop shell that are not commands of the core: the file dialog, the opener,
// the application updater and process restart. They travel over the same `invoke` as commands, under
// names the core's command table never uses, so a missing service fails like a missing command:
// visibly, in diagnostics.
import type { SystemDiagnostics } from '../lib/diagnostics';
import { invoke } from './transport';

export interface UpdateOffer {
  version: string;
  notes?: string | null;
  date?: string | null;
}

export const PLATFORM = {
  dialogOpen: 'shell:dialog_open',
  openUrl: 'shell:open_url',
  reveal: 'shell:reveal',
  updaterCheck: 'shell:updater_check',
  updaterInstall: 'shell:updater_install',
  restart: 'shell:restart',
  diagnostics: 'shell:diagnostics',
} as const;

/** Folder or file picker; resolves with the chosen path, or null when the user cancelled. */
/** The answer where the shell offers no such service (the browser carrier): callers fall back quietly. */
const isMissingService = (message: string) => /^Command shell:\S+ not found$/.test(message);
export const openDialog = (options: { title: string; directory: boolean }) =>
  invoke<string | null>(PLATFORM.dialogOpen, options, { expected: isMissingService });
/** Opens a mailto:, tel:, http: or https: link with the system's handler. */
export const openUrl = (url: string) => invoke<null>(PLATFORM.openUrl, { url });
export const revealItem = (path: string) => invoke<null>(PLATFORM.reveal, { path });
/** The updater's answer when the build names no release feed: a quiet state, not an error. */
export const UPDATER_NOT_CONFIGURED = 'no update source is configured';
export const isUpdaterNotConfigured = (message: string) => message === UPDATER_NOT_CONFIGURED;
/** Asks the release feed; null when this build is current. */
export const checkForAppUpdate = () =>
  invoke<UpdateOffer | null>(PLATFORM.updaterCheck, {}, { expected: isUpdaterNotConfigured });
/** Downloads the offered build, verifies its signature and replaces the executable. */
export const downloadAndInstallUpdate = () => invoke<null>(PLATFORM.updaterInstall);
export const restartApp = () => invoke<null>(PLATFORM.restart);
/** Operating system, web engine, data folder, schema version and the log file's last lines. */
export const systemDiagnostics = () =>
  invoke<SystemDiagnostics>(PLATFORM.diagnostics, {}, { expected: isMissingService });
