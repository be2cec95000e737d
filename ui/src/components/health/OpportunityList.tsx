// Readiness opportunities, most urgent first, each with the points it would add.
import type { Opportunity } from '../../ipc/healthTypes';
import { SeverityTag } from './SeverityTag';

export function OpportunityList({ opportunities }: { opportunities: Opportunity[] }) {
  if (opportunities.length === 0) return <p className="muted">Nothing left to add.</p>;
  return (
    <ol className="opportunities" data-testid="opportunities">
      {opportunities.map((o) => (
        <li key={o.rule_id} data-rule={o.rule_id}>
          <div className="row">
            <span className="points">+{o.points}</span>
            <strong className="grow">{o.title}</strong>
            <SeverityTag severity={o.severity} />
          </div>
          <p className="muted small">{o.explanation}</p>
        </li>
      ))}
    </ol>
  );
}
