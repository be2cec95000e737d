// The views of the main area: the nine of the sidebar, in its order, and the marketplace, which is
// reached by id only. Old ids are kept as aliases so stored or linked ids keep working.
export type ViewId =
  | 'portfolio'
  | 'projects'
  | 'library'
  | 'boilerplates'
  | 'audit'
  | 'system'
  | 'sessions'
  | 'marketplace'
  | 'lift'
  | 'logs'
  | 'settings';

export interface ViewInfo {
  id: ViewId;
  title: string;
  folio: string;
  hint: string;
}

export const SIDEBAR_VIEWS: readonly ViewInfo[] = [
  { id: 'portfolio', title: 'Portfolio', folio: '01', hint: 'overview' },
  { id: 'projects', title: 'Projects', folio: '02', hint: 'tracked repositories' },
  { id: 'library', title: 'Library', folio: '03', hint: 'flow + edit · one place' },
  { id: 'boilerplates', title: 'Boilerplates', folio: '04', hint: 'scaffold a new project' },
  { id: 'audit', title: 'Audit', folio: '05', hint: 'your setup + each project, scored' },
  { id: 'system', title: 'System', folio: '06', hint: 'root configs across editors' },
  { id: 'sessions', title: 'Sessions', folio: '07', hint: 'skill usage from local transcripts' },
  { id: 'logs', title: 'Logs', folio: '08', hint: 'recent activity' },
  { id: 'settings', title: 'Settings', folio: '09', hint: 'preferences' },
];

export const MARKETPLACE_VIEW: ViewInfo = { id: 'marketplace', title: 'Marketplace', folio: '—', hint: 'shared skills' };

/** Lift and shift, opened from the portfolio and the projects view. */
export const LIFT_VIEW: ViewInfo = { id: 'lift', title: 'Lift and shift', folio: '—', hint: 'move artifacts between projects' };

export const ALL_VIEWS: readonly ViewInfo[] = [...SIDEBAR_VIEWS, MARKETPLACE_VIEW, LIFT_VIEW];

export function viewInfo(id: ViewId): ViewInfo {
  return ALL_VIEWS.find((v) => v.id === id) ?? SIDEBAR_VIEWS[0];
}

export type AuditScope = 'system' | 'project' | 'portfolio';

export interface ResolvedView {
  view: ViewId;
  /** Set when the id itself chooses an audit scope ("setup" opens the audit of the system). */
  auditScope?: AuditScope;
}

/** Maps any id, alias or leftover to a view; an unknown id opens the portfolio. */
export function resolveView(id: unknown): ResolvedView {
  if (id === 'atlas') return { view: 'library' };
  if (id === 'setup') return { view: 'audit', auditScope: 'system' };
  const known = ALL_VIEWS.find((v) => v.id === id);
  return { view: known ? known.id : 'portfolio' };
}
