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
  const current = pending.find((u) => u.skill_id === reviewing);
  if (current) return <UpdateDialog update={current} onBack={() => review(null)} />;
  return (
    <>
      <div className="row">
        <button onClick={() => void sweep()} disabled={sweeping}>{sweeping ? 'Checking…' : 'Check now'}</button>
        <span className="muted small">{pending.length} pending</span>
      </div>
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
