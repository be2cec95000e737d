import { useDiagnostics } from '../lib/useDiagnostics';
import { APP_VERSION } from '../lib/build';
import { SIDEBAR_VIEWS } from '../lib/views';
import { useUi } from '../stores/ui';

export function Sidebar() {
  const mainView = useUi((s) => s.mainView);
  const collapsed = useUi((s) => s.sidebarCollapsed);
  const width = useUi((s) => s.sidebarWidth);
  const theme = useUi((s) => s.theme);
  const setView = useUi((s) => s.setView);
  const toggleTheme = useUi((s) => s.toggleTheme);
  const toggleSidebar = useUi((s) => s.toggleSidebar);
  const setDiagnosticsOpen = useUi((s) => s.setDiagnosticsOpen);
  const errors = useDiagnostics();

  return (
    <aside className={collapsed ? 'sidebar collapsed' : 'sidebar'} style={collapsed ? undefined : { width }}>
      <div className="brand">
        <img src="/vellomar-mark.svg" alt="" width={28} height={28} />
        {!collapsed && <span className="brand-name">Dunmarrow</span>}
        <button
          className="icon-button collapse"
          onClick={toggleSidebar}
          aria-label={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
          title={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
        >
          {collapsed ? '»' : '«'}
        </button>
      </div>
      <nav aria-label="Views">
        <ul className="nav-list">
          {SIDEBAR_VIEWS.map((v) => (
            <li key={v.id}>
              <button
                className={v.id === mainView ? 'nav-item active' : 'nav-item'}
                aria-current={v.id === mainView ? 'page' : undefined}
                data-view={v.id}
                onClick={() => setView(v.id)}
                title={`${v.title} — ${v.hint}`}
              >
                <span className="folio">{v.folio}</span>
                {!collapsed && (
                  <span className="nav-text">
                    <span className="nav-title">{v.title}</span>
                    <span className="nav-hint">{v.hint}</span>
                  </span>
                )}
              </button>
            </li>
          ))}
        </ul>
      </nav>
      <div className="sidebar-foot">
        <button className="foot-button" onClick={() => setDiagnosticsOpen(true)} data-testid="open-diagnostics"
          aria-label="Diagnostics" title="Diagnostics">
          {collapsed ? '!' : 'Diagnostics'}
          {errors.length > 0 && <span className="count-badge" data-testid="diagnostics-count">{errors.length}</span>}
        </button>
        <button className="foot-button" onClick={toggleTheme} data-testid="theme-toggle"
          aria-label={theme === 'dark' ? 'Day mode' : 'Night mode'} title={theme === 'dark' ? 'Day mode' : 'Night mode'}>
          {collapsed ? (theme === 'dark' ? '☀' : '☾') : theme === 'dark' ? 'Day mode' : 'Night mode'}
        </button>
        {!collapsed && <span className="version">v{APP_VERSION}</span>}
      </div>
    </aside>
  );
}
