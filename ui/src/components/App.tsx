import { useEffect, useRef } from 'react';
import { viewInfo, type ViewId } from '../lib/views';
import { useUi } from '../stores/ui';
import { BoilerplatesView } from '../views/BoilerplatesView';
import { AuditView } from '../views/AuditView';
import { LibraryView } from '../views/LibraryView';
import { LiftView } from '../views/LiftView';
import { LogsView } from '../views/LogsView';
import { MarketplaceView } from '../views/MarketplaceView';
import { PortfolioView } from '../views/PortfolioView';
import { ProjectsView } from '../views/ProjectsView';
import { SessionsView } from '../views/SessionsView';
import { SettingsView } from '../views/SettingsView';
import { SystemView } from '../views/SystemView';
import { ViewBoundary, ViewFrame } from '../views/ViewFrame';
import { FolderPrompt } from './FolderPrompt';
import { DiagnosticsPanel, DriftPanel, Toasts, UpdaterBanner, UpdatesPanel, WizardShell } from './Overlays';
import { isSummonKey, Palette } from './Palette';
import { Sidebar } from './Sidebar';
import { TitleBar } from './TitleBar';
import { Tour } from './Tour';

function MainView({ view }: { view: ViewId }) {
  switch (view) {
    case 'library':
      return <LibraryView />;
    case 'projects':
      return <ProjectsView />;
    case 'logs':
      return <LogsView />;
    case 'settings':
      return <SettingsView />;
    case 'marketplace':
      return <MarketplaceView />;
    case 'portfolio':
      return <PortfolioView />;
    case 'system':
      return <SystemView />;
    case 'audit':
      return <AuditView />;
    case 'lift':
      return <LiftView />;
    case 'boilerplates':
      return <BoilerplatesView />;
    case 'sessions':
      return <SessionsView />;
    default:
      // Views whose commands the core does not offer yet: their frame only.
      return <ViewFrame info={viewInfo(view)} />;
  }
}

function SidebarResizer() {
  const setWidth = useUi((s) => s.setSidebarWidth);
  const dragging = useRef(false);
  useEffect(() => {
    const move = (e: PointerEvent) => dragging.current && setWidth(e.clientX);
    const up = () => (dragging.current = false);
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
  }, [setWidth]);
  return <div className="resizer" role="separator" aria-orientation="vertical" onPointerDown={() => (dragging.current = true)} />;
}

export function App() {
  const mainView = useUi((s) => s.mainView);
  const collapsed = useUi((s) => s.sidebarCollapsed);
  const content = useRef<HTMLElement>(null);
  // Each view opens at its top, not at the scroll position the previous view left.
  useEffect(() => {
    content.current?.scrollTo({ top: 0 });
  }, [mainView]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isSummonKey(e)) {
        e.preventDefault();
        useUi.getState().togglePalette();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div className="app">
      <Sidebar />
      {!collapsed && <SidebarResizer />}
      <div className="main">
        <TitleBar />
        <UpdaterBanner />
        <main className="content" data-testid="main" data-view={mainView} ref={content}>
          <ViewBoundary viewId={mainView}>
            <MainView view={mainView} />
          </ViewBoundary>
        </main>
      </div>
      <Palette />
      <Tour />
      <DiagnosticsPanel />
      <DriftPanel />
      <UpdatesPanel />
      <WizardShell />
      <FolderPrompt />
      <Toasts />
    </div>
  );
}
