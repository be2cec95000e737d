// The library as a left-to-right graph: kinds, then records, then the assistants they are written for.
import { useMemo } from 'react';
import type { SkillMeta } from '../../ipc/types';
import { laidOutLibraryGraph } from '../../lib/libraryGraph';

const MARGIN = 12;

/** The box around every node and edge, so the whole graph is fitted into the view. */
function fittedBox(graph: ReturnType<typeof laidOutLibraryGraph>) {
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  const take = (x: number, y: number) => {
    minX = Math.min(minX, x);
    minY = Math.min(minY, y);
    maxX = Math.max(maxX, x);
    maxY = Math.max(maxY, y);
  };
  for (const n of graph.nodes) {
    take(n.x - n.width / 2, n.y - n.height / 2);
    take(n.x + n.width / 2, n.y + n.height / 2);
  }
  for (const e of graph.edges) for (const p of e.points) take(p.x, p.y);
  return { x: minX - MARGIN, y: minY - MARGIN, width: maxX - minX + 2 * MARGIN, height: maxY - minY + 2 * MARGIN };
}

export function LibraryGraph({ skills, selectedId, onOpen }: {
  skills: SkillMeta[];
  selectedId: string | null;
  onOpen(skillId: string): void;
}) {
  const graph = useMemo(() => laidOutLibraryGraph(skills), [skills]);
  if (graph.nodes.length === 0) return <p className="muted">Nothing to draw.</p>;
  const box = fittedBox(graph);
  return (
    <div className="library-graph" data-testid="library-graph">
      <svg width="100%" viewBox={`${box.x} ${box.y} ${box.width} ${box.height}`} role="img"
        aria-label="Library graph" style={{ maxWidth: box.width, display: 'block', margin: '0 auto' }}>
        {graph.edges.map((e) => (
          <polyline key={`${e.from}>${e.to}`} className="graph-edge" fill="none"
            points={e.points.map((p) => `${p.x},${p.y}`).join(' ')} />
        ))}
        {graph.nodes.map((n) => (
          <g key={n.id} className={`graph-node ${n.kind}${n.skillId && n.skillId === selectedId ? ' active' : ''}`}
            transform={`translate(${n.x - n.width / 2},${n.y - n.height / 2})`}
            data-node={n.id}
            onClick={n.skillId ? () => onOpen(n.skillId!) : undefined}>
            <rect width={n.width} height={n.height} rx={6} />
            <text x={10} y={n.height / 2} dominantBaseline="central">
              {n.label.length > 24 ? `${n.label.slice(0, 23)}…` : n.label}
            </text>
            <title>{n.label}</title>
          </g>
        ))}
      </svg>
    </div>
  );
}
