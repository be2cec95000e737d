// The title bar's update drawer: the pending updates with a "check now", and the dialog of the
// one being reviewed.
import { relativeTime } from '../../lib/time';
import { useUpdates } from '../../stores/updates';
import { UpdateDialog } from './UpdateDialog';
import './updates.css';

export function UpdatesBody() {
  const pending = useUpdates((s) => s.pending);
  const sweeping = useUpdates((s) => s.sweeping);
  const sweep = useUpdates((s) => s.sweep);
  const reviewing = useUpdates((s) => s.reviewing);
  const review = useUpdates((s) => s.review);
  const lastSweep = useUpdates((s) => s.lastSweep);
  const current = pending.find((u) => u.skill_id === reviewing);
  if (current) return <UpdateDialog update={current} onBack={() => review(null)} />;
  return (
    <>
      <div className="row">
        <button onClick={() => void sweep()} disabled={sweeping}>{sweeping ? 'Checking…' : 'Check now'}</button>
        <span className="muted small">{pending.length} pending</span>
      </div>
      {lastSweep && (lastSweep.errors.length > 0 || lastSweep.rate_limited) && (
        <details className="small" data-testid="sweep-errors">
          <summary>
            Last check: {lastSweep.checked} checked, {lastSweep.errors.length} failed
            {lastSweep.rate_limited ? ' — GitHub’s rate limit stopped it; add a token in Settings' : ''}
          </summary>
          <ul className="plain-list">
            {lastSweep.errors.map((e, i) => <li key={i} className="muted">{e}</li>)}
          </ul>
        </details>
      )}
      <ul className="plain-list update-list" data-testid="pending-updates">
        {pending.map((u) => (
          <li key={u.id}>
            <div className="grow">
              <strong>{u.skill_name}</strong>
              <div className="muted small">{u.coords?.owner}/{u.coords?.repo} · {u.coords?.path} · {relativeTime(u.detected_at)}</div>
            </div>
            {u.user_diverged && <span className="tag warn">edited here</span>}
            <button type="button" onClick={() => review(u.skill_id)}>Review</button>
          </li>
        ))}
        {pending.length === 0 && <li className="muted">No pending updates.</li>}
      </ul>
    </>
  );
}
