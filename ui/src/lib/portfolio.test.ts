// The portfolio's pure parts: health labels, the saved providers text and the wizard's inclusion diff.
import { describe, expect, it } from 'vitest';
import type { InventoryItem, LlmRootScanResult, ProjectScanResult } from '../ipc/portfolioTypes';
import {
  buildProvidersJson,
  desiredInclusion,
  groupRootsByAssistant,
  healthClass,
  healthLabel,
  includedIds,
  inclusionChanges,
  parseProvidersJson,
} from './portfolio';

describe('healthLabel', () => {
  it.each([
    [100, 'Good Health'],
    [71, 'Good Health'],
    [70, 'Needs Improvement'],
    [41, 'Needs Improvement'],
    [40, 'Critical Issues'],
    [0, 'Critical Issues'],
    [-5, 'Critical Issues'],
  ])('%i → %s', (score, label) => {
    expect(healthLabel(score)).toBe(label);
  });

  it.each([
    [71, 'good'],
    [70, 'fair'],
    [41, 'fair'],
    [40, 'poor'],
  ])('the tag of %i is styled %s', (score, cls) => {
    expect(healthClass(score)).toBe(cls);
  });
});

function provider(id: string, name: string, count: number) {
  return { provider_id: id, provider_name: name, directory_path: `/p/.${id}`, artifact_count: count, artifacts: [], last_modified: null };
}

describe('providers text', () => {
  const scan: ProjectScanResult = {
    project_path: '/p',
    project_name: 'p',
    providers: [provider('claude', 'Claude Code', 3), provider('cursor', 'Cursor', 0)],
    total_artifacts: 3,
    has_git: true,
  };

  it('is the JSON text of {id, name, count} in scan order, nothing else', () => {
    expect(buildProvidersJson(scan)).toBe('[{"id":"claude","name":"Claude Code","count":3},{"id":"cursor","name":"Cursor","count":0}]');
    expect(buildProvidersJson({ ...scan, providers: [] })).toBe('[]');
  });

  it('reads back what it wrote and tolerates text the core stored from elsewhere', () => {
    expect(parseProvidersJson(buildProvidersJson(scan))).toEqual([
      { id: 'claude', name: 'Claude Code', count: 3 },
      { id: 'cursor', name: 'Cursor', count: 0 },
    ]);
    expect(parseProvidersJson('not json')).toEqual([]);
    expect(parseProvidersJson('{"id":"x"}')).toEqual([]);
    expect(parseProvidersJson('[null, 3, {"name":"no id"}, {"id":"gemini"}]')).toEqual([{ id: 'gemini', name: 'gemini', count: 0 }]);
  });
});

function item(id: string, providerId: string, included = true): InventoryItem {
  return {
    id, project_id: 'p', provider: providerId, artifact_type: 'rule', rel_path: `${id}.md`, abs_path: `/p/${id}.md`,
    included, content_hash: '', size_bytes: 0, last_seen_at: '', added_at: '', content_text: null, content_too_large: false,
  };
}

describe('inclusion', () => {
  const items = [item('a1', 'claude'), item('a2', 'claude'), item('c1', 'cursor'), item('c2', 'cursor', false), item('g1', 'gemini')];

  it.each([
    ['no choice keeps every stored value', {}, {}, { a1: true, a2: true, c1: true, c2: false, g1: true }, []],
    ['all includes a provider, sending only the excluded one', { cursor: 'all' }, {}, { c2: true }, [{ itemId: 'c2', included: true }]],
    ['none excludes a provider', { claude: 'none' }, {}, { a1: false, a2: false },
      [{ itemId: 'a1', included: false }, { itemId: 'a2', included: false }]],
    ['pick takes the ticks, untouched items as stored', { cursor: 'pick' }, { c1: false }, { c1: false, c2: false },
      [{ itemId: 'c1', included: false }]],
    ['pick with a tick equal to the stored value sends nothing', { cursor: 'pick' }, { c1: true, c2: false }, {}, []],
    ['ticks of a provider not in pick mode are ignored', { claude: 'all' }, { a1: false }, { a1: true }, []],
  ] as const)('%s', (_name, modes, picks, expectedSubset, changes) => {
    const desired = desiredInclusion(items, modes, picks);
    expect(desired).toMatchObject(expectedSubset);
    expect(inclusionChanges(items, desired)).toEqual(changes);
  });

  it('lists the ids that stay included, in item order', () => {
    const desired = desiredInclusion(items, { claude: 'none', cursor: 'all' }, {});
    expect(includedIds(items, desired)).toEqual(['c1', 'c2', 'g1']);
    expect(includedIds(items, desiredInclusion(items, { claude: 'none', cursor: 'none', gemini: 'none' }, {}))).toEqual([]);
  });
});

describe('groupRootsByAssistant', () => {
  it('puts several roots of one assistant together and sums their artifacts', () => {
    const r = (id: string, root: string, n: number): LlmRootScanResult => ({
      provider_id: id, provider_name: id.toUpperCase(), root_path: root, artifacts: [], artifact_count: n,
    });
    const groups = groupRootsByAssistant([r('claude', '/h/.claude', 2), r('codex', '/h/.codex', 1), r('claude', '/h/.config/claude', 4)]);
    expect(groups.map((g) => [g.providerId, g.roots.map((x) => x.root_path), g.artifactCount])).toEqual([
      ['claude', ['/h/.claude', '/h/.config/claude'], 6],
      ['codex', ['/h/.codex'], 1],
    ]);
  });
});
