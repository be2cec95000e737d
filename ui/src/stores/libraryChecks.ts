// The library's checks as the core last reported them: lint findings per record (from lint_all,
// refreshed per record with lint_skill) and the latest security scan per record.
import { create } from 'zustand';
import * as cmd from '../ipc/commands';
import type { LintMap, LintResult, SecurityScanResult } from '../ipc/auditTypes';

/** How many stored scans the list asks for at once when it shows badges. */
export const STORED_SCAN_BATCH = 6;

export interface LibraryChecksState {
  lint: LintMap | null;
  lintError: string | null;
  /** Latest scan per record; null once the core said the record was never scanned. */
  scans: Record<string, SecurityScanResult | null>;
  scanning: Record<string, boolean>;
  loadLint(): Promise<void>;
  lintOne(id: string): Promise<void>;
  loadScans(ids: readonly string[]): Promise<void>;
  scan(id: string): Promise<SecurityScanResult>;
}

const asked = new Set<string>();

export const useLibraryChecks = create<LibraryChecksState>()((set, get) => ({
  lint: null,
  lintError: null,
  scans: {},
  scanning: {},
  async loadLint() {
    try {
      set({ lint: (await cmd.lintAll()) as LintMap, lintError: null });
    } catch (e) {
      set({ lintError: (e as Error).message });
    }
  },
  async lintOne(id) {
    try {
      const results = (await cmd.lintSkill(id)) as LintResult[];
      set({ lint: { ...(get().lint ?? {}), [id]: results } });
    } catch {
      /* recorded in diagnostics; the library's last lint stands */
    }
  },
  async loadScans(ids) {
    // Each record is asked once per session; a scan made here replaces the answer anyway.
    const todo = ids.filter((id) => !asked.has(id));
    for (let i = 0; i < todo.length; i += STORED_SCAN_BATCH) {
      const batch = todo.slice(i, i + STORED_SCAN_BATCH);
      batch.forEach((id) => asked.add(id));
      const answers = await Promise.all(
        batch.map((id) =>
          cmd.getSecurityScan(id).then(
            (r) => [id, (r ?? null) as SecurityScanResult | null] as const,
            () => null,
          ),
        ),
      );
      const scans = { ...get().scans };
      for (const a of answers) if (a && !(a[0] in scans)) scans[a[0]] = a[1];
      set({ scans });
    }
  },
  async scan(id) {
    set({ scanning: { ...get().scanning, [id]: true } });
    try {
      const result = (await cmd.scanSkillSecurity(id)) as SecurityScanResult;
      asked.add(id);
      set({ scans: { ...get().scans, [id]: result } });
      return result;
    } finally {
      set({ scanning: { ...get().scanning, [id]: false } });
    }
  },
}));
