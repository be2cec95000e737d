// The library graph: which kinds of artifact the library holds, the records of each kind, and the
// assistants each record is written for, laid out left to right in three ranks.
import dagre, { type GraphLabel } from '@dagrejs/dagre';
import type { SkillMeta } from '../ipc/types';

export const GRAPH_NODE_SPACING = 28;
export const GRAPH_RANK_SPACING = 140;
export const GRAPH_NODE_WIDTH = 180;
export const GRAPH_NODE_HEIGHT = 34;
/** The most records one graph draws: laying out grows faster than the records (200 take about 0.3 s). */
export const GRAPH_RECORD_LIMIT = 200;

export type GraphNodeKind = 'kind' | 'skill' | 'assistant';

export interface GraphNode {
  id: string;
  kind: GraphNodeKind;
  label: string;
  /** The record's id for skill nodes. */
  skillId?: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface GraphEdge {
  from: string;
  to: string;
  points: { x: number; y: number }[];
}

export interface LaidOutGraph {
  nodes: GraphNode[];
  edges: GraphEdge[];
  width: number;
  height: number;
}

export function laidOutLibraryGraph(skills: SkillMeta[]): LaidOutGraph {
  type Label = { kind: GraphNodeKind; label: string; skillId?: string; width: number; height: number; x?: number; y?: number };
  const g = new dagre.graphlib.Graph<GraphLabel, Label, { points?: { x: number; y: number }[] }>();
  g.setGraph({ rankdir: 'LR', nodesep: GRAPH_NODE_SPACING, ranksep: GRAPH_RANK_SPACING, marginx: 8, marginy: 8 });
  g.setDefaultEdgeLabel(() => ({}));
  const size = { width: GRAPH_NODE_WIDTH, height: GRAPH_NODE_HEIGHT };
  for (const s of skills) {
    const kind = s.artifact_type || 'skill';
    const kindId = `kind:${kind}`;
    const skillId = `skill:${s.id}`;
    if (!g.hasNode(kindId)) g.setNode(kindId, { kind: 'kind', label: kind, ...size });
    g.setNode(skillId, { kind: 'skill', label: s.name, skillId: s.id, ...size });
    g.setEdge(kindId, skillId);
    for (const p of new Set(s.platforms)) {
      const toolId = `assistant:${p}`;
      if (!g.hasNode(toolId)) g.setNode(toolId, { kind: 'assistant', label: p, ...size });
      g.setEdge(skillId, toolId);
    }
  }
  dagre.layout(g);
  const nodes = g.nodes().map((id) => {
    const n = g.node(id);
    return { id, kind: n.kind, label: n.label, skillId: n.skillId, x: n.x ?? 0, y: n.y ?? 0, width: n.width, height: n.height };
  });
  const edges = g.edges().map((e) => ({ from: e.v, to: e.w, points: g.edge(e)?.points ?? [] }));
  const graph = g.graph();
  return { nodes, edges, width: graph.width ?? 0, height: graph.height ?? 0 };
}
