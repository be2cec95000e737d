// The project's persistent checklist: open findings with dismiss and snooze, snoozed ones with undo,
// and what was resolved in the last seven days. Read again shortly after every change.
import { useCallback, useEffect, useRef, useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { ChecklistItem, ChecklistSnapshot } from '../../ipc/healthTypes';
import { CHECKLIST_REFETCH_MS, SNOOZE_CHOICES } from '../../lib/constants';
import { relativeTime } from '../../lib/time';
import { useUi } from '../../stores/ui';
import { SeverityTag } from './SeverityTag';
import { CoreError } from '../CoreError';
import { RegisterButton } from '../project/RegisterButton';
import { usePortfolio } from '../../stores/portfolio';

interface ItemActions {
  onDismiss(): void;
  onSnooze(hours: number): void;
  onUndo(): void;
}

function Item({ item, busy, onDismiss, onSnooze, onUndo }: { item: ChecklistItem; busy: boolean } & ItemActions) {
  const snoozed = item.status === 'snoozed';
  return (
    <li className="check-item" data-rule={item.rule_id} data-status={item.status}>
      <div className="row">
        <SeverityTag severity={item.severity} />
        <span className="grow">{item.title}</span>
        {snoozed ? (
          <>
            <span className="muted small" title={item.snoozed_until ?? ''}>
              until {item.snoozed_until ? new Date(item.snoozed_until).toLocaleString() : '—'}
            </span>
            <button disabled={busy} onClick={onUndo}>
              Undo
            </button>
          </>
        ) : (
          <>
            <select
              aria-label={`Snooze ${item.title}`}
              disabled={busy}
              value=""
              onChange={(e) => {
                const hours = Number(e.target.value);
                if (hours) onSnooze(hours);
              }}
            >
              <option value="">Snooze…</option>
              {SNOOZE_CHOICES.map((c) => (
                <option key={c.hours} value={c.hours}>
                  {c.label}
                </option>
              ))}
            </select>
            <button disabled={busy} onClick={onDismiss}>
              Dismiss
            </button>
          </>
        )}
      </div>
      <p className="muted small">first seen {relativeTime(item.first_seen_at)}</p>
    </li>
  );
}

export function ChecklistPanel({ projectPath, refreshToken }: { projectPath: string; refreshToken: number }) {
  const [snap, setSnap] = useState<ChecklistSnapshot | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [dismissed, setDismissed] = useState<string[]>([]);
  const toast = useUi((s) => s.toast);
  const timer = useRef<number | undefined>(undefined);
  const entry = usePortfolio((s) => s.projects.find((p) => p.project.path === projectPath));

  const load = useCallback(async () => {
    try {
      setSnap(await cmd.getProjectChecklist(projectPath));
      setError(null);
    } catch (e) {
      setError((e as Error).message);
    }
  }, [projectPath]);

  useEffect(() => {
    void load();
  }, [load, refreshToken]);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const act = (ruleId: string, action: () => Promise<unknown>, remember = false) => {
    // Dismissed findings leave both lists; they are kept here so the dismissal can be undone.
    setBusy(true);
    action()
      .then(
        () => remember && setDismissed((d) => [...d, ruleId]),
        (e: Error) => toast(e.message, 'error'),
      )
      .finally(() => {
        window.clearTimeout(timer.current);
        timer.current = window.setTimeout(() => {
          void load().finally(() => setBusy(false));
        }, CHECKLIST_REFETCH_MS);
      });
  };

  const actionsFor = (ruleId: string): ItemActions => ({
    onDismiss: () => act(ruleId, () => cmd.dismissCheck(projectPath, ruleId), true),
    onSnooze: (hours) => act(ruleId, () => cmd.snoozeCheck(projectPath, ruleId, hours)),
    onUndo: () => act(ruleId, () => cmd.undoCheckAction(projectPath, ruleId)),
  });

  if (error) {
    return (
      <CoreError text={error} place="registered-project" testId="checklist-error">
        {entry && <RegisterButton project={entry.project} onRegistered={() => void load()} />}
      </CoreError>
    );
  }
  if (!snap) return <p className="muted">Loading checklist…</p>;
  if (!snap.registered) {
    return (
      <div className="card stack" data-testid="checklist-unregistered">
        <p>The checklist is kept for projects registered for deployment; this one is not registered yet.</p>
        <p className="muted small">The health checks above still run. Register the project to keep its findings from one visit to the next, dismiss or snooze them.</p>
        {entry && <div className="row"><RegisterButton project={entry.project} onRegistered={() => void load()} /></div>}
      </div>
    );
  }
  const { summary } = snap;
  return (
    <div className="checklist" data-testid="checklist">
      <p className="row wrap small">
        <span className="tag severity critical">{summary.critical} critical</span>
        <span className="tag severity warning">{summary.warning} warning</span>
        <span className="tag severity info">{summary.info} info</span>
        <span className="tag">{summary.snoozed} snoozed</span>
        <span className="tag">{summary.resolved_7d} resolved this week</span>
      </p>
      {snap.open.length === 0 && <p className="muted">No open findings.</p>}
      <ul className="plain-list" data-testid="checklist-open">
        {snap.open.map((i) => (
          <Item key={i.rule_id} item={i} busy={busy} {...actionsFor(i.rule_id)} />
        ))}
      </ul>
      {snap.snoozed.length > 0 && (
        <>
          <h4>Snoozed</h4>
          <ul className="plain-list" data-testid="checklist-snoozed">
            {snap.snoozed.map((i) => (
              <Item key={i.rule_id} item={i} busy={busy} {...actionsFor(i.rule_id)} />
            ))}
          </ul>
        </>
      )}
      {dismissed.length > 0 && (
        <p className="small muted" data-testid="checklist-dismissed">
          Dismissed here:{' '}
          {dismissed.map((id) => (
            <button key={id} className="link-button" disabled={busy}
              onClick={() => {
                setDismissed((d) => d.filter((x) => x !== id));
                act(id, () => cmd.undoCheckAction(projectPath, id));
              }}>
              Undo {id}
            </button>
          ))}
        </p>
      )}
      {snap.recently_resolved.length > 0 && (
        <>
          <h4>Resolved in the last 7 days</h4>
          <ul className="plain-list" data-testid="checklist-resolved">
            {snap.recently_resolved.map((r) => (
              <li key={r.rule_id} data-rule={r.rule_id}>
                <span aria-hidden="true">✓</span> {r.title} <span className="muted small">{relativeTime(r.resolved_at)}</span>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
