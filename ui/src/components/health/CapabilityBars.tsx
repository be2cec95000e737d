// The readiness capabilities as horizontal bars: earned of max, with the detail line beside.
import type { CapabilityScore } from '../../ipc/healthTypes';

export function CapabilityBars({ capabilities }: { capabilities: CapabilityScore[] }) {
  return (
    <ul className="capability-bars" data-testid="capability-bars">
      {capabilities.map((c) => {
        const share = c.max > 0 ? c.earned / c.max : 0;
        return (
          <li key={c.id} data-capability={c.id}>
            <span className="cap-label">{c.label}</span>
            <span className="cap-track" aria-hidden="true">
              <span className={`cap-fill ${share >= 0.8 ? 'good' : share >= 0.4 ? 'fair' : 'poor'}`} style={{ width: `${share * 100}%` }} />
            </span>
            <span className="cap-points">
              {c.earned}/{c.max}
            </span>
            <span className="cap-detail muted small">{c.detail}</span>
          </li>
        );
      })}
    </ul>
  );
}
