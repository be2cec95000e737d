// The library as a left-to-right graph: kinds, then records, then the assistants they are written for.
import { useMemo } from 'react';
import type { SkillMeta } from '../../ipc/types';
import { laidOutLibraryGraph } from '../../lib/libraryGraph';

export function LibraryGraph({ skills, selectedId, onOpen }: {
  skills: SkillMeta[];
  selectedId: string | null;
  onOpen(skillId: string): void;
}) {
  const graph = useMemo(() => laidOutLibraryGraph(skills), [skills]);
  if (graph.nodes.length === 0) return <p className="muted">Nothing to draw.</p>;
  return (
    <div className="library-graph" data-testid="library-graph">
      <svg width={graph.width} height={graph.height} viewBox={`0 0 ${graph.width} ${graph.height}`} role="img"
        aria-label="Library graph">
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
