import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfigView, ProviderSpec } from '../ipc/types';

const invoke = vi.fn();
vi.mock('../ipc/transport', () => ({ invoke: (...a: unknown[]) => invoke(...a) }));
const { deployTools, resetProvidersCacheForTests, useProviders } = await import('./providers');

function provider(id: string, deploy_target: boolean): ProviderSpec {
  return { id, name: id, icon: '', tier: 'primary', directories: [], key_files: [], supported_artifacts: [], color: '#000000',
    user_root_paths: [], platform_root: '', uses_merge_blocks: false, deploy_target };
}
const config = (disabled: string[]): AppConfigView => ({
  github_token_set: false, session_analyzer_enabled: false, prompt_suggester_backend: 'minhash', anthropic_key_set: false,
  disabled_providers: disabled,
});

beforeEach(() => {
  invoke.mockReset();
  resetProvidersCacheForTests();
});

describe('deployment tools', () => {
  it('offers the default tools while the table is not loaded', () => {
    expect(deployTools(null, null)).toEqual(['claude', 'cursor', 'copilot', 'windsurf', 'codex', 'gemini', 'opencode']);
    expect(deployTools(null, config(['cursor']))).not.toContain('cursor');
  });

  it('offers the deployment targets of the table minus the disabled ones', () => {
    const table = [provider('claude', true), provider('aider', false), provider('cursor', true)];
    expect(deployTools(table, config(['cursor']))).toEqual(['claude']);
  });

  it.each([
    ['a loaded table without targets offers none, not the defaults', [provider('aider', false)], [], []],
    ['disabled ids match whatever their case', [provider('claude', true), provider('gemini', true)], ['Gemini'], ['claude']],
    ['every target switched off leaves nothing', [provider('claude', true)], ['claude'], []],
  ])('%s', (_name, table, disabled, expected) => {
    expect(deployTools(table, config(disabled))).toEqual(expected);
  });
});

describe('provider table', () => {
  it('is fetched once per session, however many ask', async () => {
    invoke.mockResolvedValue([provider('claude', true)]);
    await Promise.all([useProviders.getState().loadProviders(), useProviders.getState().loadProviders()]);
    await useProviders.getState().loadProviders();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(useProviders.getState().providers?.map((p) => p.id)).toEqual(['claude']);
  });

  it('is asked again after a failed fetch', async () => {
    invoke.mockRejectedValueOnce(new Error('Command get_providers not found'));
    await useProviders.getState().loadProviders();
    invoke.mockResolvedValue([]);
    await useProviders.getState().loadProviders();
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(useProviders.getState().providers).toEqual([]);
  });
});
