import { describe, expect, it } from 'vitest';
import type { SkillMeta } from '../ipc/types';
import { GRAPH_NODE_HEIGHT, GRAPH_NODE_WIDTH, laidOutLibraryGraph } from './libraryGraph';

function meta(id: string, name: string, artifact_type: string, platforms: string[]): SkillMeta {
  return {
    id, name, description: '', version: '0.0.1', triggers: [], platforms, tags: [], author: '',
    created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z', artifact_type,
  };
}

describe('the library graph', () => {
  const skills = [
    meta('1', 'Review', 'skill', ['claude', 'cursor']),
    meta('2', 'Deploy', 'skill', ['claude']),
    meta('3', 'Planner', 'agent', ['claude', 'claude']),
    meta('4', 'Untyped', '', []),
  ];
  const graph = laidOutLibraryGraph(skills);
  const node = (id: string) => graph.nodes.find((n) => n.id === id)!;

  it('holds one node per kind, record and assistant, and an edge for each link', () => {
    expect(graph.nodes.map((n) => n.id).sort()).toEqual([
      'assistant:claude', 'assistant:cursor', 'kind:agent', 'kind:skill',
      'skill:1', 'skill:2', 'skill:3', 'skill:4',
    ]);
    expect(graph.edges.map((e) => `${e.from}>${e.to}`).sort()).toEqual([
      'kind:agent>skill:3', 'kind:skill>skill:1', 'kind:skill>skill:2', 'kind:skill>skill:4',
      'skill:1>assistant:claude', 'skill:1>assistant:cursor', 'skill:2>assistant:claude', 'skill:3>assistant:claude',
    ]);
    expect(node('skill:1').skillId).toBe('1');
    expect(node('kind:skill').label).toBe('skill');
  });

  it('runs left to right, ranks 140 apart', () => {
    const columns = ['kind:skill', 'skill:1', 'assistant:claude'].map((id) => node(id).x);
    expect(columns[1] - columns[0]).toBe(GRAPH_NODE_WIDTH + 140);
    expect(columns[2] - columns[1]).toBe(GRAPH_NODE_WIDTH + 140);
    for (const kind of ['kind', 'skill', 'assistant'] as const) {
      const xs = new Set(graph.nodes.filter((n) => n.kind === kind).map((n) => n.x));
      expect(xs.size).toBe(1);
    }
  });

  it('keeps nodes of one rank at least 28 apart', () => {
    const ys = graph.nodes.filter((n) => n.kind === 'skill').map((n) => n.y).sort((a, b) => a - b);
    const gaps = ys.slice(1).map((y, i) => y - ys[i] - GRAPH_NODE_HEIGHT);
    expect(Math.min(...gaps)).toBe(28);
    expect(graph.width).toBeGreaterThanOrEqual(3 * GRAPH_NODE_WIDTH + 2 * 140);
  });

  it('is empty for an empty library', () => {
    expect(laidOutLibraryGraph([])).toMatchObject({ nodes: [], edges: [] });
  });
});
