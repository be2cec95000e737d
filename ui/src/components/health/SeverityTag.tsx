import type { CheckSeverity } from '../../ipc/healthTypes';

export function SeverityTag({ severity }: { severity: CheckSeverity }) {
  return <span className={`tag severity ${severity}`}>{severity}</span>;
}
