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
  storedModes,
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

// The inclusion screen stores every choice as it is made, so that what is stored is what the
// screen shows whenever the wizard is closed. Writes go one after another, in the order the
// choices were made, and those already made still go out after a close. `sent` holds the value
// last sent for each item of the current run (until a write of it fails).
let writes: Promise<void> = Promise.resolve();
let sent = new Map<string, boolean>();

export const useWizard = create<WizardState>()((set, get) => {
  const current = (token: number) => token === run && get().open;

  const writeInclusion = async (token: number, itemId: string, included: boolean) => {
    try {
      await cmd.setInventoryInclusion(itemId, included);
      if (token !== run) return;
      set({ items: get().items.map((it) => (it.id === itemId ? { ...it, included } : it)) });
    } catch (e) {
      if (token !== run) return;
      // Sent again by the next choice or by the confirmation.
      if (sent.get(itemId) === included) sent.delete(itemId);
      set({ error: message(e) });
    }
  };

  // Sends each shown inclusion that is neither stored nor on its way; resolves once every write
  // queued so far is done.
  const storeShown = () => {
    const token = run;
    const { items, modes, picks, loose } = get();
    const desired = desiredInclusion(items, modes, picks, new Set(loose));
    for (const item of items) {
      const want = desired[item.id];
      if (want === undefined || want === (sent.get(item.id) ?? item.included)) continue;
      sent.set(item.id, want);
      writes = writes.then(() => writeInclusion(token, item.id, want));
    }
    return writes;
  };

  return {
    ...closed,
    openWizard() {
      run++;
      sent = new Map();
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
        // The screen starts from what the upsert stored (a file found only by its type excluded,
        // a rescanned file as the user left it).
        const unique = uniqueById(Array.isArray(items) ? items : []);
        const loose = fallbackItemIds(scan, unique);
        set({ items: unique, modes: storedModes(unique, loose), picks: {}, loose: [...loose], step: 'inclusion', busy: false });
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
      void storeShown();
    },
    setPick(itemId, included) {
      set({ picks: { ...get().picks, [itemId]: included } });
      void storeShown();
    },

    async confirmInclusion() {
      const token = run;
      const { items, modes, picks, loose } = get();
      if (get().busy) return;
      const desired = desiredInclusion(items, modes, picks, new Set(loose));
      set({ busy: true, error: null });
      try {
        // Choices are stored as they are made; what is still not stored (a write that failed) is
        // sent again here, and the library steps wait until all of it is.
        await storeShown();
        if (!current(token)) return;
        if (inclusionChanges(get().items, desired).length > 0) {
          set({ busy: false, error: get().error ?? 'Some choices could not be stored.' });
          return;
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
