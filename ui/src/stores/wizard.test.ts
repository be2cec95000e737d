// The add-project wizard's flow against a scripted core: calls, their arguments and the pauses.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const calls: { name: string; args: Record<string, unknown> }[] = [];
let replies: Record<string, (args: Record<string, unknown>) => unknown> = {};

vi.mock('../ipc/transport', () => ({
  invoke: (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    const reply = replies[name];
    try {
      return Promise.resolve(reply ? reply(args) : null);
    } catch (e) {
      return Promise.reject(e);
    }
  },
}));

const { useWizard } = await import('./wizard');
const { useFolderPrompt } = await import('./folderPrompt');
const w = () => useWizard.getState();
const names = () => calls.map((c) => c.name).filter((n) => n !== 'get_portfolio' && n !== 'list_skills');

const scan = {
  project_path: '/work/web',
  project_name: 'web',
  has_git: true,
  total_artifacts: 3,
  providers: [
    { provider_id: 'claude', provider_name: 'Claude Code', directory_path: '/work/web/.claude', artifact_count: 2, artifacts: [], last_modified: null },
    { provider_id: 'cursor', provider_name: 'Cursor', directory_path: '/work/web/.cursor', artifact_count: 1, artifacts: [], last_modified: null },
  ],
};
const inv = (id: string, provider: string, included = true) =>
  ({ id, provider, included, rel_path: id, abs_path: `/work/web/${id}`, artifact_type: 'skill' });
const artifact = (id: string, confidence: number) => ({ file_path: `/work/web/${id}`, confidence });
const setCalls = () => calls.filter((c) => c.name === 'set_inventory_inclusion').map((c) => c.args);

beforeEach(() => {
  vi.useFakeTimers();
  calls.length = 0;
  replies = {
    scan_project: () => scan,
    save_scanned_project: () => 'proj-1',
    upsert_inventory_from_scan: () => [inv('a', 'claude'), inv('b', 'claude'), inv('c', 'cursor')],
    get_portfolio: () => [],
    list_skills: () => [],
    detect_library_conflicts: () => [{ inventory_item_id: 'b', local_skill_id: 's', artifact_name: 'b', field_diffs: [] }],
    sync_to_library: () => ({ imported_count: 1, replaced_count: 1, kept_both_count: 0, skipped_count: 0, errors: [] }),
  };
  w().openWizard();
});
afterEach(() => {
  w().close();
  vi.useRealTimers();
});

async function runToInclusion() {
  const started = w().start('  /work/web ');
  await vi.advanceTimersByTimeAsync(0);
  expect(w().revealed).toBe(1);
  await vi.advanceTimersByTimeAsync(139);
  expect(w().revealed).toBe(1);
  await vi.advanceTimersByTimeAsync(1);
  expect(w().revealed).toBe(2);
  // Saved and inventoried, then the inclusion step only after 200 ms.
  await vi.advanceTimersByTimeAsync(199);
  expect(w().step).toBe('scan');
  await vi.advanceTimersByTimeAsync(1);
  await started;
  expect(w().step).toBe('inclusion');
}

describe('add-project wizard', () => {
  it('scans, reveals providers 140 ms apart, saves the summary and records the inventory', async () => {
    await runToInclusion();
    expect(names()).toEqual(['scan_project', 'save_scanned_project', 'upsert_inventory_from_scan']);
    expect(calls[0].args).toEqual({ path: '/work/web' });
    expect(calls.find((c) => c.name === 'save_scanned_project')!.args).toEqual({
      name: 'web',
      path: '/work/web',
      hasGit: true,
      providersJson: '[{"id":"claude","name":"Claude Code","count":2},{"id":"cursor","name":"Cursor","count":1}]',
      totalArtifacts: 3,
      healthScore: null,
    });
    expect(calls.find((c) => c.name === 'upsert_inventory_from_scan')!.args).toEqual({ projectId: 'proj-1', scanResult: scan });
  });

  it('sends only changed inclusions, then conflicts for the included ids, then the sync plan', async () => {
    await runToInclusion();
    calls.length = 0;
    w().setMode('cursor', 'none');
    w().setMode('claude', 'pick');
    w().setPick('a', true); // unchanged: not sent
    await w().confirmInclusion();
    expect(calls.filter((c) => c.name === 'set_inventory_inclusion').map((c) => c.args)).toEqual([{ itemId: 'c', included: false }]);
    expect(calls.find((c) => c.name === 'detect_library_conflicts')!.args).toEqual({ itemIds: ['a', 'b'] });
    expect(w().step).toBe('conflicts');
    expect(w().resolutions).toEqual({ b: 'skip' });
    w().setResolution('b', 'replace');
    await w().syncLibrary();
    expect(calls.find((c) => c.name === 'sync_to_library')!.args).toEqual({
      plan: { item_ids: ['a', 'b'], resolutions: [{ item_id: 'b', action: 'replace' }] },
    });
    expect(w().step).toBe('ready');
    expect(w().result?.replaced_count).toBe(1);
  });

  it('counts a shared file once and starts with every assistant on All', async () => {
    // AGENTS.md is read by two assistants; the inventory reports it for each.
    replies.upsert_inventory_from_scan = () => [inv('a', 'claude'), inv('x', 'codex'), inv('x', 'opencode')];
    replies.detect_library_conflicts = () => [];
    await runToInclusion();
    expect(w().items.map((it) => it.id)).toEqual(['a', 'x']);
    expect(w().modes).toEqual({ claude: 'all', codex: 'all' });
    calls.length = 0;
    await w().confirmInclusion();
    expect(calls.find((c) => c.name === 'detect_library_conflicts')!.args).toEqual({ itemIds: ['a', 'x'] });
    expect(w().syncIds).toEqual(['a', 'x']);
  });

  it('starts from the stored inclusion: a file found only by its type unticked, a rescanned choice kept', async () => {
    replies.scan_project = () => ({
      ...scan,
      providers: [{ ...scan.providers[0], artifacts: [artifact('a', 0.95), artifact('b', 0.95), artifact('ci', 0.3)] },
        { ...scan.providers[1], artifacts: [artifact('c', 0.85)] }],
    });
    // "ci" is new (the core stored it excluded); the user had excluded "b" before this rescan.
    replies.upsert_inventory_from_scan = () => [inv('a', 'claude'), inv('b', 'claude', false), inv('ci', 'claude', false),
      inv('c', 'cursor')];
    await runToInclusion();
    expect(w().modes).toEqual({ claude: 'pick', cursor: 'all' });
    expect(w().loose).toEqual(['ci']);
    const { desiredInclusion } = await import('../lib/portfolio');
    const shown = desiredInclusion(w().items, w().modes, w().picks, new Set(w().loose));
    expect(shown).toEqual({ a: true, b: false, ci: false, c: true });
    expect(setCalls()).toEqual([]);
  });

  it('stores each choice as it is made, so closing at the file choice leaves what the screen showed', async () => {
    replies.scan_project = () => ({
      ...scan,
      providers: [{ ...scan.providers[0], artifacts: [artifact('a', 0.95), artifact('b', 0.95), artifact('ci', 0.3)] },
        scan.providers[1]],
    });
    replies.upsert_inventory_from_scan = () => [inv('a', 'claude'), inv('b', 'claude'), inv('ci', 'claude', false),
      inv('c', 'cursor')];
    await runToInclusion();
    w().setMode('cursor', 'none');
    w().setPick('ci', true);
    w().setPick('ci', false);
    w().close();
    await vi.runAllTimersAsync();
    expect(setCalls()).toEqual([
      { itemId: 'c', included: false },
      { itemId: 'ci', included: true },
      { itemId: 'ci', included: false },
    ]);
    expect(names()).not.toContain('detect_library_conflicts');
  });

  it('sends a choice whose write failed again when the choices are confirmed', async () => {
    replies.detect_library_conflicts = () => [];
    await runToInclusion();
    replies.set_inventory_inclusion = () => {
      throw new Error('Database error: busy');
    };
    w().setMode('cursor', 'none');
    await vi.runAllTimersAsync();
    expect(w().error).toBe('Database error: busy');
    replies.set_inventory_inclusion = () => null;
    calls.length = 0;
    await w().confirmInclusion();
    expect(names()).toEqual(['set_inventory_inclusion', 'detect_library_conflicts']);
    expect(w().items.find((it) => it.id === 'c')?.included).toBe(false);
    expect(w().step).toBe('conflicts');
  });

  it('goes straight to ready when nothing stays included', async () => {
    await runToInclusion();
    calls.length = 0;
    w().setMode('claude', 'none');
    w().setMode('cursor', 'none');
    await w().confirmInclusion();
    expect(names()).toEqual(['set_inventory_inclusion', 'set_inventory_inclusion', 'set_inventory_inclusion']);
    expect(w().step).toBe('ready');
  });

  it('does not resend inclusions that were stored before a later step failed', async () => {
    await runToInclusion();
    w().setMode('cursor', 'none');
    replies.detect_library_conflicts = () => {
      throw new Error('Database error: busy');
    };
    await w().confirmInclusion();
    expect(w().error).toBe('Database error: busy');
    expect(w().step).toBe('inclusion');
    calls.length = 0;
    replies.detect_library_conflicts = () => [];
    await w().confirmInclusion();
    expect(names()).toEqual(['detect_library_conflicts']);
    expect(w().step).toBe('conflicts');
  });

  it('asks the folder dialog with its title and takes a typed path when there is none', async () => {
    replies['shell:dialog_open'] = () => {
      throw new Error('Command shell:dialog_open not found');
    };
    const chosen = w().chooseFolder();
    await vi.waitFor(() => expect(useFolderPrompt.getState().title).toBe('Select Project Folder'));
    expect(calls[0]).toEqual({ name: 'shell:dialog_open', args: { title: 'Select Project Folder', directory: true } });
    expect(w().error).toBeNull();
    useFolderPrompt.getState().finish('/work/web');
    await vi.runAllTimersAsync();
    await chosen;
    expect(calls.find((c) => c.name === 'scan_project')?.args).toEqual({ path: '/work/web' });

    replies['shell:dialog_open'] = () => null; // cancelled
    w().openWizard();
    calls.length = 0;
    await w().chooseFolder();
    expect(names()).toEqual(['shell:dialog_open']);
    expect(w().step).toBe('pick');
  });

  it('shows a scan failure and offers the folder choice again without saving', async () => {
    replies.scan_project = () => {
      throw new Error('Path does not exist: /nope');
    };
    await w().start('/nope');
    expect(w().error).toBe('Path does not exist: /nope');
    expect(w().step).toBe('pick');
    expect(names()).toEqual(['scan_project']);
  });

  it('leaves the state alone when a step finishes after the wizard was closed', async () => {
    const started = w().start('/work/web');
    w().close();
    await vi.runAllTimersAsync();
    await started;
    expect(w().open).toBe(false);
    expect(names()).toEqual(['scan_project']);
  });
});
