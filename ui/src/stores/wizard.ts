// The add-project wizard ("Commission a project"): choose a folder, scan it, save it to the
// portfolio with its inventory, choose which artifact files stay included, resolve conflicts with
// the library, and bring the included files into the library.
import { create } from 'zustand';
import * as cmd from '../ipc/commands';
import { pickFolder } from './folderPrompt';
import type {
  InventoryItem,
  LibraryConflict,
  LibrarySyncResult,
  ProjectScanResult,
  SyncAction,
  SyncPlan,
} from '../ipc/portfolioTypes';
import {
  buildProvidersJson,
  desiredInclusion,
  fallbackItemIds,
  includedIds,
  inclusionChanges,
  INCLUSION_DELAY_MS,
  PROVIDER_REVEAL_MS,
  uniqueById,
  type InclusionMode,
} from '../lib/portfolio';
import { usePortfolio } from './portfolio';
import { useSkills } from './skills';

export type WizardStep = 'pick' | 'scan' | 'inclusion' | 'conflicts' | 'ready' | 'bootstrap';

/** Resolutions offered for an item whose name a library skill already has. */
export const CONFLICT_ACTIONS: readonly { action: SyncAction; label: string }[] = [
  { action: 'skip', label: 'Keep the library version' },
  { action: 'replace', label: 'Replace with the project file' },
  { action: 'keep_both', label: 'Keep both' },
];

export const DIALOG_TITLE = 'Select Project Folder';

export interface WizardState {
  open: boolean;
  step: WizardStep;
  busy: boolean;
  error: string | null;
  path: string | null;
  scan: ProjectScanResult | null;
  /** How many of the scan's providers are shown so far. */
  revealed: number;
  projectId: string | null;
  items: InventoryItem[];
  modes: Record<string, InclusionMode>;
  picks: Record<string, boolean>;
  /** Items found only by a fallback rule: shown apart, unticked until the user ticks them. */
  loose: string[];
  conflicts: LibraryConflict[];
  /** Items sent to the library: the included ones. */
  syncIds: string[];
  resolutions: Record<string, SyncAction>;
  result: LibrarySyncResult | null;

  openWizard(): void;
  close(): void;
  chooseFolder(): Promise<void>;
  start(path: string): Promise<void>;
  setMode(provider: string, mode: InclusionMode): void;
  setPick(itemId: string, included: boolean): void;
  confirmInclusion(): Promise<void>;
  setResolution(itemId: string, action: SyncAction): void;
  syncLibrary(): Promise<void>;
}

const closed = {
  open: false,
  step: 'pick' as WizardStep,
  busy: false,
  error: null,
  path: null,
  scan: null,
  revealed: 0,
  projectId: null,
  items: [] as InventoryItem[],
  modes: {} as Record<string, InclusionMode>,
  picks: {} as Record<string, boolean>,
  loose: [] as string[],
  conflicts: [] as LibraryConflict[],
  syncIds: [] as string[],
  resolutions: {} as Record<string, SyncAction>,
  result: null,
};

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

// Each opening of the wizard is one run; a step that finishes after the wizard was closed or
// reopened leaves the state alone.
let run = 0;

export const useWizard = create<WizardState>()((set, get) => {
  const current = (token: number) => token === run && get().open;

  return {
    ...closed,
    openWizard() {
      run++;
      set({ ...closed, open: true });
    },
    close() {
      run++;
      const saved = get().projectId !== null;
      set(closed);
      if (saved) void usePortfolio.getState().load();
    },

    async chooseFolder() {
      const token = run;
      // The native dialog, or the typed-path prompt where the shell has none.
      const path = await pickFolder(DIALOG_TITLE);
      if (!current(token) || !path) return;
      await get().start(path);
    },

    async start(path) {
      const token = run;
      const trimmed = path.trim();
      if (!trimmed || get().busy) return;
      set({ step: 'scan', busy: true, error: null, path: trimmed, scan: null, revealed: 0 });
      try {
        const scan = await cmd.scanProject(trimmed);
        if (!current(token)) return;
        set({ scan });
        for (let i = 0; i < scan.providers.length; i++) {
          if (i > 0) await sleep(PROVIDER_REVEAL_MS);
          if (!current(token)) return;
          set({ revealed: i + 1 });
        }
        const projectId = await cmd.saveScannedProject(
          scan.project_name,
          scan.project_path,
          scan.has_git,
          buildProvidersJson(scan),
          scan.total_artifacts,
          null,
        );
        if (!current(token)) return;
        set({ projectId });
        void usePortfolio.getState().load();
        const items = await cmd.upsertInventoryFromScan(projectId, scan);
        if (!current(token)) return;
        await sleep(INCLUSION_DELAY_MS);
        if (!current(token)) return;
        // One row per file: a shared file (AGENTS.md) is reported once per assistant that reads it.
        const unique = uniqueById(Array.isArray(items) ? items : []);
        const modes = Object.fromEntries(unique.map((it) => [it.provider, 'all' as InclusionMode]));
        const loose = [...fallbackItemIds(scan, unique)];
        set({ items: unique, modes, picks: {}, loose, step: 'inclusion', busy: false });
      } catch (e) {
        // Before the project is saved, the folder can be chosen again.
        if (current(token)) set({ busy: false, error: message(e), ...(get().projectId ? {} : { step: 'pick' as WizardStep }) });
      }
    },

    setMode(provider, mode) {
      const { modes, picks, items, loose } = get();
      const looseSet = new Set(loose);
      // Entering pick mode starts from what the provider's items are now set to.
      const nextPicks = { ...picks };
      if (mode === 'pick') {
        const now = desiredInclusion(items, modes, picks, looseSet);
        for (const item of items) if (item.provider === provider && !looseSet.has(item.id)) nextPicks[item.id] = now[item.id];
      }
      set({ modes: { ...modes, [provider]: mode }, picks: nextPicks });
    },
    setPick(itemId, included) {
      set({ picks: { ...get().picks, [itemId]: included } });
    },

    async confirmInclusion() {
      const token = run;
      const { items, modes, picks, loose } = get();
      if (get().busy) return;
      const desired = desiredInclusion(items, modes, picks, new Set(loose));
      set({ busy: true, error: null });
      try {
        for (const change of inclusionChanges(items, desired)) {
          await cmd.setInventoryInclusion(change.itemId, change.included);
          if (!current(token)) return;
          // Stored now: a retry after a later failure does not send it again.
          set({ items: get().items.map((it) => (it.id === change.itemId ? { ...it, included: change.included } : it)) });
        }
        const ids = includedIds(items, desired);
        if (ids.length === 0) {
          set({ busy: false, step: 'ready', syncIds: [] });
          return;
        }
        const conflicts = await cmd.detectLibraryConflicts(ids);
        if (!current(token)) return;
        const list = Array.isArray(conflicts) ? conflicts : [];
        const resolutions: Record<string, SyncAction> = {};
        for (const c of list) resolutions[c.inventory_item_id] = 'skip';
        set({ busy: false, step: 'conflicts', syncIds: ids, conflicts: list, resolutions });
      } catch (e) {
        if (current(token)) set({ busy: false, error: message(e) });
      }
    },

    setResolution(itemId, action) {
      set({ resolutions: { ...get().resolutions, [itemId]: action } });
    },

    async syncLibrary() {
      const token = run;
      const { syncIds, resolutions, busy } = get();
      if (busy) return;
      set({ busy: true, error: null });
      try {
        const plan: SyncPlan = {
          item_ids: syncIds,
          resolutions: Object.entries(resolutions).map(([item_id, action]) => ({ item_id, action })),
        };
        const result = await cmd.syncToLibrary(plan);
        void useSkills.getState().load();
        if (!current(token)) return;
        set({ busy: false, step: 'ready', result });
      } catch (e) {
        if (current(token)) set({ busy: false, error: message(e) });
      }
    },
  };
});
