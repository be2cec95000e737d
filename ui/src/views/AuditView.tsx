// The Audit view: the user's global set-up (system), one project's AI context (project) or the whole
// portfolio, chosen with the scope switch.
import { PortfolioAuditPanel } from '../components/audit/PortfolioAuditPanel';
import { ProjectAuditPanel } from '../components/audit/ProjectAuditPanel';
import { viewInfo, type AuditScope } from '../lib/views';
import { useUi } from '../stores/ui';
import { ViewFrame } from './ViewFrame';
import SystemAuditPanel from '../components/audit/SystemAuditPanel';

const SCOPES: { id: AuditScope; label: string }[] = [
  { id: 'system', label: 'System' },
  { id: 'project', label: 'Project' },
  { id: 'portfolio', label: 'Portfolio' },
];

export function AuditView() {
  const scope = useUi((s) => s.auditScope);
  const setScope = useUi((s) => s.setAuditScope);
  return (
    <ViewFrame info={viewInfo('audit')}>
      <div className="stack" data-testid="audit-view" data-scope={scope}>
        <div className="scope-switch" role="group" aria-label="Audit scope">
          {SCOPES.map((s) => (
            <button key={s.id} aria-pressed={scope === s.id} data-scope={s.id} onClick={() => setScope(s.id)}>
              {s.label}
            </button>
          ))}
        </div>
        {scope === 'system' && <SystemAuditPanel />}
        {scope === 'project' && <ProjectAuditPanel />}
        {scope === 'portfolio' && <PortfolioAuditPanel />}
      </div>
    </ViewFrame>
  );
}
