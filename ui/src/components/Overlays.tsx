import { useEffect, useRef, useState } from 'react';
import type { DriftEvent } from '../ipc/types';
import { plural } from '../lib/plural';
import { driftCalls, useDrift } from '../stores/drift';
import { usePortfolio } from '../stores/portfolio';
import { useDialogFocus } from './useDialogFocus';
import { copyText } from '../lib/clipboard';
import { clearDiagnostics, diagnosticsText, reportMailto } from '../lib/diagnostics';
import { relativeTime } from '../lib/time';
import { useDiagnostics } from '../lib/useDiagnostics';
import { openUrl, systemDiagnostics } from '../ipc/platform';
import type { SystemDiagnostics } from '../lib/diagnostics';
import { useAppUpdater } from '../stores/appUpdater';
import { useUi } from '../stores/ui';
import { useUpdates } from '../stores/updates';
import { useWizard } from '../stores/wizard';
import { WizardBody } from './Wizard';
import { UpdatesBody } from './updates/UpdatesBody';

export function diagnosticsContext(system?: SystemDiagnostics) {
  return { view: useUi.getState().mainView, userAgent: navigator.userAgent, system };
}

/** The shell's report on the installation; without it (a host that lacks it) the rest still goes out. */
async function installationReport(): Promise<SystemDiagnostics | undefined> {
  try {
    return await systemDiagnostics();
  } catch {
    return undefined;
  }
}

export async function copyDiagnostics(): Promise<void> {
  const { toast } = useUi.getState();
  try {
    const system = await installationReport();
    await copyText(diagnosticsText({ ...diagnosticsContext(system), withLogLines: true }));
    toast('Diagnostics copied to clipboard');
  } catch (e) {
    toast(`Couldn't copy diagnostics: ${(e as Error).message}`, 'error');
  }
}

export async function emailReport(): Promise<void> {
  try {
    await openUrl(reportMailto(diagnosticsContext(await installationReport())));
  } catch (e) {
    useUi.getState().toast(`Couldn't open the mail client: ${(e as Error).message}`, 'error');
  }
}

function Drawer({ title, onClose, children, testId, wide }: { title: string; onClose(): void; children: React.ReactNode; testId?: string; wide?: boolean }) {
  const ref = useRef<HTMLElement>(null);
  const onKeyDown = useDialogFocus(ref, true, onClose);
  return (
    <div className="overlay" onMouseDown={onClose}>
      <section ref={ref} className={wide ? 'drawer wide' : 'drawer'} role="dialog" aria-modal="true" aria-label={title} data-testid={testId}
        tabIndex={-1} onMouseDown={(e) => e.stopPropagation()} onKeyDown={onKeyDown}>
        <header className="drawer-head">
          <h2>{title}</h2>
          <button className="icon-button" onClick={onClose} aria-label="Close">×</button>
        </header>
        {children}
      </section>
    </div>
  );
}

export function DiagnosticsPanel() {
  const open = useUi((s) => s.diagnosticsOpen);
  const setOpen = useUi((s) => s.setDiagnosticsOpen);
  const errors = useDiagnostics();
  if (!open) return null;
  return (
    <Drawer title="Diagnostics" onClose={() => setOpen(false)} testId="diagnostics">
      <p className="muted">The last {errors.length} of at most 50 errors of this session, newest first.</p>
      <div className="row">
        <button onClick={() => void copyDiagnostics()}>Copy diagnostics</button>
        <button onClick={() => void emailReport()}>Email a report</button>
        <button className="link-button" onClick={clearDiagnostics} disabled={errors.length === 0}>Clear</button>
      </div>
      <ol className="diag-list">
        {[...errors].reverse().map((e, i) => (
          <li key={`${e.at}-${i}`} className="diag-entry">
            <div className="diag-meta">
              <code>{e.source}</code>
              <span className="muted" title={e.at}>{relativeTime(e.at)}</span>
            </div>
            <div className="diag-message">{e.message}</div>
          </li>
        ))}
        {errors.length === 0 && <li className="muted">No errors so far.</li>}
      </ol>
    </Drawer>
  );
}

export function UpdatesPanel() {
  const open = useUi((s) => s.updatesPanelOpen);
  const setOpen = useUi((s) => s.setUpdatesPanelOpen);
  const review = useUpdates((s) => s.review);
  if (!open) return null;
  const close = () => {
    setOpen(false);
    review(null);
  };
  return (
    <Drawer title="Updates from GitHub" onClose={close} testId="updates-drawer" wide>
      <UpdatesBody />
    </Drawer>
  );
}

export function WizardShell() {
  const open = useWizard((s) => s.open);
  const close = useWizard((s) => s.close);
  if (!open) return null;
  return (
    <Drawer title="Commission a project" onClose={close} testId="wizard">
      <WizardBody />
    </Drawer>
  );
}

export function UpdaterBanner() {
  const offer = useAppUpdater((s) => s.offer);
  const status = useAppUpdater((s) => s.status);
  const error = useAppUpdater((s) => s.error);
  const install = useAppUpdater((s) => s.install);
  const dismiss = useAppUpdater((s) => s.dismiss);
  if (!offer) return null;
  return (
    <div className="banner" role="status">
      <span>Dunmarrow {offer.version} is available.</span>
      {status === 'failed' && <span className="error-text">Update failed: {error}</span>}
      <button className="primary" onClick={() => void install()} disabled={status === 'installing'}>
        {status === 'installing' ? 'Installing…' : 'Install and restart'}
      </button>
      <button className="link-button" onClick={dismiss} disabled={status === 'installing'}>Later</button>
    </div>
  );
}

export function Toasts() {
  const toasts = useUi((s) => s.toasts);
  const dismiss = useUi((s) => s.dismissToast);
  return (
    <div className="toasts" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`toast ${t.kind}`} onClick={() => dismiss(t.id)}>{t.text}</div>
      ))}
    </div>
  );
}

/** The open drift of every project, from the title bar's badge: each event with its project, and a way there. */
export function DriftPanel() {
  const open = useUi((s) => s.driftPanelOpen);
  const setOpen = useUi((s) => s.setDriftPanelOpen);
  const summaries = useDrift((s) => s.summaries);
  const recorded = useDrift((s) => s.recorded);
  const projects = usePortfolio((s) => s.projects);
  const loaded = usePortfolio((s) => s.loaded);
  const [events, setEvents] = useState<DriftEvent[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    if (open && !loaded) void usePortfolio.getState().load();
  }, [open, loaded]);
  // Read again whenever the core recorded drift or the badge's summary changes (one was resolved).
  useEffect(() => {
    if (!open) return;
    let live = true;
    // A failed read keeps the last list and says so.
    driftCalls.getDriftEvents(null, true).then(
      (list) => {
        if (!live) return;
        setEvents(list);
        setFailure(null);
      },
      (e) => live && setFailure(`Reading the drift events failed: ${e instanceof Error ? e.message : String(e)}`),
    );
    return () => {
      live = false;
    };
  }, [open, summaries, recorded]);
  if (!open) return null;
  const close = () => setOpen(false);
  const byProject = new Map(projects.map((p) => [p.project.id, p.project]));
  const groups = new Map<string, DriftEvent[]>();
  for (const e of events ?? []) groups.set(e.project_id, [...(groups.get(e.project_id) ?? []), e]);
  const goTo = (path: string) => {
    close();
    useUi.getState().setView('portfolio');
    useUi.getState().setActiveProject(path, 'drift');
  };
  return (
    <Drawer title="Open drift" onClose={close} testId="drift-panel">
      <p className="muted">Files that changed on disk since they were tracked. Open a project’s Drift tab to compare and resolve them.</p>
      {failure && <div className="error-box" role="alert">{failure}</div>}
      {events === null && !failure && <p className="muted">Loading…</p>}
      {events !== null && events.length === 0 && <p className="muted" data-testid="drift-panel-empty">No open drift recorded.</p>}
      {[...groups].map(([projectId, list]) => {
        const project = byProject.get(projectId);
        return (
          <section key={projectId} className="card stack" data-project-id={projectId}>
            <div className="row">
              <h3 className="grow">{project?.name ?? 'A project no longer in the portfolio'}</h3>
              <span className="tag warn">{plural(list.length, 'change')}</span>
              {project && <button onClick={() => goTo(project.path)}>Open drift tab</button>}
            </div>
            <ul className="plain-list small">
              {list.map((e) => (
                <li key={e.id} className="row" data-event-id={e.id}>
                  <code className="grow">{e.rel_path}</code>
                  <span className="muted">{e.kind} · {relativeTime(e.detected_at)}</span>
                </li>
              ))}
            </ul>
          </section>
        );
      })}
    </Drawer>
  );
}
