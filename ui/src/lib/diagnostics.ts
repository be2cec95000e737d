// The last 50 errors of this session, newest last, behind "Copy diagnostics" and "Email a report".
import { APP_VERSION, SUPPORT_EMAIL } from './build';

export const DIAGNOSTICS_LIMIT = 50;

export interface DiagnosticEntry {
  at: string;
  source: string;
  message: string;
}

let entries: DiagnosticEntry[] = [];
const subscribers = new Set<() => void>();

export function recordError(source: string, message: string, at: Date = new Date()): void {
  const next = [...entries, { at: at.toISOString(), source, message }];
  entries = next.length > DIAGNOSTICS_LIMIT ? next.slice(next.length - DIAGNOSTICS_LIMIT) : next;
  // Also visible in the developer console; a warning, since the entry itself is the report.
  if (typeof console !== 'undefined') console.warn(`[dunmarrow] ${source}: ${message}`);
  for (const notify of [...subscribers]) notify();
}

export function diagnostics(): readonly DiagnosticEntry[] {
  return entries;
}

export function subscribeDiagnostics(notify: () => void): () => void {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

export function clearDiagnostics(): void {
  entries = [];
  for (const notify of [...subscribers]) notify();
}

/** What the shell reports about the installation (`shell:diagnostics`). */
export interface SystemDiagnostics {
  os: string;
  web_engine: string;
  data_folder: string | null;
  schema_version: number | null;
  log_file: string | null;
  log_lines: string[];
}

export interface DiagnosticsContext {
  view?: string;
  userAgent?: string;
  now?: Date;
  system?: SystemDiagnostics;
  /** Whether the log file's last lines go in too (the copied text; a mail link stays short). */
  withLogLines?: boolean;
}

function systemLines(system: SystemDiagnostics, withLogLines: boolean): string[] {
  const lines = [
    `system: ${system.os}`,
    `web engine: ${system.web_engine}`,
    `data folder: ${system.data_folder ?? 'unknown'}`,
    `schema version: ${system.schema_version ?? 'not open'}`,
    `log file: ${system.log_file ?? 'none'}`,
  ];
  if (withLogLines) {
    lines.push(`last log lines (${system.log_lines.length}):`);
    if (system.log_lines.length === 0) lines.push('  none');
    for (const line of system.log_lines) lines.push(`  ${line}`);
  }
  return lines;
}

export function diagnosticsText(context: DiagnosticsContext = {}): string {
  const lines = [
    `Dunmarrow ${APP_VERSION}`,
    `time: ${(context.now ?? new Date()).toISOString()}`,
  ];
  if (context.view) lines.push(`view: ${context.view}`);
  if (context.userAgent) lines.push(`user agent: ${context.userAgent}`);
  if (context.system) lines.push(...systemLines(context.system, context.withLogLines ?? false));
  lines.push(`errors (${entries.length}, newest last):`);
  if (entries.length === 0) lines.push('  none');
  for (const e of entries) lines.push(`  ${e.at} [${e.source}] ${e.message}`);
  return lines.join('\n') + '\n';
}

/** Percent-encodes every byte except ASCII letters, digits and "-._~", as the core's mail links do. */
export function percentEncode(text: string): string {
  let out = '';
  for (const byte of new TextEncoder().encode(text)) {
    const c = String.fromCharCode(byte);
    out += /[A-Za-z0-9\-._~]/.test(c) ? c : '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

/** The problem-report link; without a configured support address the recipient is left for the user. */
export function reportMailto(context: DiagnosticsContext = {}, address: string = SUPPORT_EMAIL): string {
  const subject = `Dunmarrow problem report (v${APP_VERSION})`;
  return `mailto:${address}?subject=${percentEncode(subject)}&body=${percentEncode(diagnosticsText(context))}`;
}
