import { viewInfo } from '../lib/views';
import { unresolvedTotal, useDrift } from '../stores/drift';
import { ingestFraction, useIngest } from '../stores/ingest';
import { useUi } from '../stores/ui';
import { useUpdates } from '../stores/updates';

function basename(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path;
}

export function TitleBar() {
  const mainView = useUi((s) => s.mainView);
  const activeProjectPath = useUi((s) => s.activeProjectPath);
  const openPalette = useUi((s) => s.openPalette);
  const setDriftPanelOpen = useUi((s) => s.setDriftPanelOpen);
  const setUpdatesPanelOpen = useUi((s) => s.setUpdatesPanelOpen);
  const summaries = useDrift((s) => s.summaries);
  const pending = useUpdates((s) => s.pending);
  const sweeping = useUpdates((s) => s.sweeping);
  const progress = useIngest((s) => s.progress);
  const info = viewInfo(mainView);
  const drift = unresolvedTotal(summaries);
  const fraction = progress ? ingestFraction(progress) : null;
  const isMac = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform);

  return (
    <header className="titlebar">
      <div className="titlebar-view">
        <span className="folio big" data-testid="title-folio">{info.folio}</span>
        <div>
          <h1 data-testid="view-title">{info.title}</h1>
          <span className="subtitle" data-testid="view-subtitle">{info.hint}</span>
        </div>
      </div>
      <div className="titlebar-project" title={activeProjectPath ?? undefined}>
        {activeProjectPath ? basename(activeProjectPath) : <span className="muted">no project selected</span>}
      </div>
      <div className="titlebar-actions">
        <button
          className={drift > 0 ? 'pill warn' : 'pill'}
          onClick={() => setDriftPanelOpen(true)}
          title="Unresolved drift events: open the list"
          data-testid="drift-badge"
        >
          drift <strong>{drift}</strong>
        </button>
        <button
          className={pending.length > 0 ? 'pill accent' : 'pill'}
          onClick={() => setUpdatesPanelOpen(true)}
          title={sweeping ? 'Checking GitHub for updates…' : 'Updates from GitHub'}
          data-testid="github-updates"
        >
          {sweeping ? 'checking…' : 'updates'} <strong>{pending.length}</strong>
        </button>
        <button className="summon" onClick={openPalette} data-testid="summon">
          Summon <kbd>{isMac ? '⌘K' : 'Ctrl+K'}</kbd>
        </button>
      </div>
      {progress && (
        <div className="ingest-bar" role="progressbar" aria-label="Session ingestion"
          aria-valuenow={fraction === null ? undefined : Math.round(fraction * 100)}>
          <div className={fraction === null ? 'ingest-fill indeterminate' : 'ingest-fill'}
            style={fraction === null ? undefined : { width: `${fraction * 100}%` }} />
        </div>
      )}
    </header>
  );
}
