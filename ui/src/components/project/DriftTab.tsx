// The project's drift tab: the open drift events of its tracked files, a side-by-side view of
// the accepted text and the text found on disk, and the two resolutions. A resolved event
// leaves the list and the title bar's count at once.
import { useCallback, useEffect, useMemo, useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { DriftDiff, DriftEvent, DriftResolution } from '../../ipc/types';
import { driftRows } from '../../lib/driftDiff';
import { relativeTime } from '../../lib/time';
import { useNow } from '../../lib/useNow';
import { driftCalls, useDrift } from '../../stores/drift';
import { errorMessage } from '../deploy/useDeployTools';
import './drift.css';

// How often the relative times shown ("just now", "2 min ago") are worked out again.
const CLOCK_TICK_MS = 10_000;

// What each resolution does, for a changed file and for a deleted one. Neither writes the file:
// "Take from disk" accepts the text the event captured when it found the change, not whatever the
// file holds by the time the button is pressed.
const RESOLUTIONS: { value: DriftResolution; label: string; hint: string; deletedHint: string }[] = [
  {
    value: 'take_from_disk',
    label: 'Take from disk',
    hint: 'Accept the text shown under “On disk as found”, as it was when the change was found; the file is not changed',
    deletedHint: 'Accept that the file is gone; it is not restored, and its absence is not reported again while it stays missing',
  },
  {
    value: 'keep_current',
    label: 'Keep accepted version',
    hint: 'Keep the version accepted before this change as the one on record; the file on disk is not changed',
    deletedHint: 'Keep the accepted version on record; the file is not restored, and its absence is not reported again while it stays missing',
  },
];

const DELETED_NOTE = 'Neither button restores the file: “Take from disk” accepts that it is gone, “Keep accepted version” keeps the '
  + 'accepted version on record. Either way its absence is not reported again while it stays missing; if it comes back, '
  + 'that is a new event.';

function sideText(text: string | null, tooLarge: boolean, missing: string): string | null {
  if (text !== null) return text;
  return tooLarge ? 'Larger than 256 KiB: no text was kept.' : missing;
}

function DiffView({ diff, now }: { diff: DriftDiff; now: Date }) {
  const rows = useMemo(
    () => (diff.prev_text !== null && diff.new_text !== null ? driftRows(diff.prev_text, diff.new_text) : null),
    [diff],
  );
  const prevNote = sideText(diff.prev_text, diff.prev_too_large, 'No accepted text was kept for this file.');
  const newNote = diff.kind === 'deleted'
    ? 'The file is gone from disk.'
    : sideText(diff.new_text, diff.new_too_large, 'The file on disk is not text.');
  return (
    <div className="drift-diff" data-testid="drift-diff">
      <p className="muted small drift-found-at" data-testid="drift-found-at">
        {diff.kind === 'deleted' ? 'Found gone ' : 'On disk as found '}
        <time dateTime={diff.detected_at} title={diff.detected_at}>{relativeTime(diff.detected_at, now)}</time>
        {diff.kind === 'deleted' ? `. ${DELETED_NOTE}` : ': the text “Take from disk” accepts. A later change shows as its own event.'}
      </p>
      {rows ? (
        <table className="drift-diff-table mono">
          <thead>
            <tr><th className="no" /><th>Accepted</th><th className="no" /><th>On disk as found</th></tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={i} data-changed={r.changed || undefined}>
                <td className="no">{r.leftNo ?? ''}</td>
                <td className={r.changed && r.left !== null ? 'old' : undefined} data-side="old">{r.left ?? ''}</td>
                <td className="no">{r.rightNo ?? ''}</td>
                <td className={r.changed && r.right !== null ? 'new' : undefined} data-side="new">{r.right ?? ''}</td>
              </tr>
            ))}
            {rows.length === 0 && <tr><td colSpan={4} className="muted drift-diff-note">Both texts are empty.</td></tr>}
          </tbody>
        </table>
      ) : (
        <table className="drift-diff-table mono">
          <thead><tr><th>Accepted</th><th>On disk as found</th></tr></thead>
          <tbody>
            <tr>
              <td data-side="old" className={diff.prev_text === null ? 'muted' : undefined}>{prevNote}</td>
              <td data-side="new" className={diff.new_text === null ? 'muted' : undefined}>{newNote}</td>
            </tr>
          </tbody>
        </table>
      )}
    </div>
  );
}

export function DriftTab({ projectId }: { projectId: string }) {
  const [events, setEvents] = useState<DriftEvent[] | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [diff, setDiff] = useState<DriftDiff | null>(null);
  const [diffError, setDiffError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  // When a refresh last checked every tracked file and found nothing, while no event has opened
  // since; null otherwise. A list that is empty only because its events were resolved, or that
  // was read without a check, says nothing about files nobody looked at.
  const [checkedAt, setCheckedAt] = useState<string | null>(null);
  const now = useNow(CLOCK_TICK_MS);
  const setProjectOpen = useDrift((s) => s.setProjectOpen);
  const resolveInStore = useDrift((s) => s.resolve);
  const recorded = useDrift((s) => s.recorded);

  const show = useCallback(
    (list: DriftEvent[], checked: string | null) => {
      setEvents(list);
      setCheckedAt(list.length === 0 ? checked : null);
      setProjectOpen(projectId, list.length);
    },
    [projectId, setProjectOpen],
  );

  useEffect(() => {
    setEvents(null);
    setSelected(null);
  }, [projectId]);

  // Read on opening and again each time the core recorded drift (the watcher, its start after the
  // window regained focus, or the second look after a resolution).
  useEffect(() => {
    let live = true;
    void driftCalls.getDriftEvents(projectId, true).then((list) => live && show(list, null));
    return () => {
      live = false;
    };
  }, [projectId, show, recorded]);

  useEffect(() => {
    let live = true;
    setDiff(null);
    setDiffError(null);
    if (!selected) return;
    cmd.getDriftDiff(selected).then(
      (d) => live && setDiff(d),
      (e) => live && setDiffError(errorMessage(e)),
    );
    return () => {
      live = false;
    };
  }, [selected]);

  const refresh = async () => {
    setRefreshing(true);
    try {
      const checked = new Date().toISOString();
      show(await driftCalls.refreshDriftForProject(projectId), checked);
    } finally {
      setRefreshing(false);
    }
  };

  const resolve = (event: DriftEvent, resolution: DriftResolution) => {
    setEvents((list) => list?.filter((e) => e.id !== event.id) ?? list);
    if (selected === event.id) setSelected(null);
    void resolveInStore(event, resolution);
  };

  return (
    <div className="stack" data-testid="drift-tab">
      <div className="row">
        <p className="muted grow">
          Tracked files that changed on disk since their accepted version. The watcher records changes while the window has focus
          and, when the window regains it, what changed in the meantime; a refresh checks every tracked file now.
        </p>
        <button onClick={() => void refresh()} disabled={refreshing} data-testid="drift-refresh">
          {refreshing ? 'Checking…' : 'Refresh'}
        </button>
      </div>
      <section className="card" aria-label="Open drift events">
        {events === null && <p className="muted">Loading…</p>}
        {events !== null && events.length === 0 && (
          <p className="muted" data-testid="drift-empty" data-checked={checkedAt ? 'yes' : 'no'}>
            {checkedAt ? (
              <>
                No open drift: every tracked file matched its accepted version when checked{' '}
                <time dateTime={checkedAt} title={checkedAt}>{relativeTime(checkedAt, now)}</time>.
              </>
            ) : (
              'No open drift recorded. Refresh checks every tracked file now.'
            )}
          </p>
        )}
        <ul className="plain-list">
          {events?.map((e) => (
            <li key={e.id} className={`drift-event${selected === e.id ? ' selected' : ''}`} data-testid="drift-event"
              data-event-id={e.id} data-kind={e.kind}>
              <div className="row">
                <code className="grow">{e.rel_path}</code>
                <span className={`tag drift-kind ${e.kind}`}>{e.kind}</span>
                <span className="muted small" title={e.detected_at}>{relativeTime(e.detected_at, now)}</span>
                <button className="link-button" aria-expanded={selected === e.id}
                  onClick={() => setSelected(selected === e.id ? null : e.id)} data-testid="drift-show-diff">
                  {selected === e.id ? 'Hide diff' : 'Show diff'}
                </button>
                {RESOLUTIONS.map((r) => (
                  <button key={r.value} title={e.kind === 'deleted' ? r.deletedHint : r.hint} data-resolution={r.value}
                    onClick={() => resolve(e, r.value)}>
                    {r.label}
                  </button>
                ))}
              </div>
              {selected === e.id && diffError && <div className="error-box" role="alert">{diffError}</div>}
              {selected === e.id && diff && diff.event_id === e.id && <DiffView diff={diff} now={now} />}
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}
