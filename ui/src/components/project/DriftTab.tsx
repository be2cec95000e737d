// The project's drift tab: the open drift events of its tracked files, a side-by-side view of
// the accepted text and the text found on disk, and the two resolutions. A resolved event
// leaves the list and the title bar's count at once.
import { useCallback, useEffect, useMemo, useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { DriftDiff, DriftEvent, DriftResolution, UncheckedFile } from '../../ipc/types';
import { driftRows } from '../../lib/driftDiff';
import { plural } from '../../lib/plural';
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

// The last check that came back: when it ran, how many tracked files it judged, and those it could not.
interface LastCheck {
  at: string;
  checked: number;
  unchecked: UncheckedFile[];
}

// What the empty list may say. A match is claimed only while the list shown is the answer of a
// check that judged every tracked file and found nothing; and it claims no more than that check
// saw: after "Keep current" the file still differs from the accepted text, and after an accepted
// deletion it is gone, so the words speak of changes since a file was last accepted or resolved.
function EmptyNote({ check, fromCheck, now }: { check: LastCheck | null; fromCheck: boolean; now: Date }) {
  const when = check && <time dateTime={check.at} title={check.at}>{relativeTime(check.at, now)}</time>;
  if (!check || !fromCheck) {
    return <p className="muted" data-testid="drift-empty" data-checked="no">No open drift recorded. Refresh checks every tracked file now.</p>;
  }
  if (check.unchecked.length > 0) {
    return (
      <p className="muted" data-testid="drift-empty" data-checked="partly">
        No open drift among the {plural(check.checked, 'file')} checked {when}; {plural(check.unchecked.length, 'tracked file')}{' '}
        could not be checked (listed below).
      </p>
    );
  }
  if (check.checked === 0) {
    return <p className="muted" data-testid="drift-empty" data-checked="nothing">This project tracks no files: there was nothing to check.</p>;
  }
  return (
    <p className="muted" data-testid="drift-empty" data-checked="yes">
      No open drift: checked {when}, none of the {plural(check.checked, 'tracked file')} has changed since it was last accepted or
      resolved.
    </p>
  );
}

function UncheckedList({ check, now }: { check: LastCheck; now: Date }) {
  return (
    <section className="card" aria-label="Files not checked" data-testid="drift-unchecked">
      <p className="warn-text">
        {plural(check.unchecked.length, 'tracked file')} could not be checked by the refresh{' '}
        <time dateTime={check.at} title={check.at}>{relativeTime(check.at, now)}</time>; drift in{' '}
        {check.unchecked.length === 1 ? 'it' : 'them'} is unknown:
      </p>
      <ul className="plain-list">
        {check.unchecked.map((f) => (
          <li key={f.rel_path} className="drift-unchecked" data-rel-path={f.rel_path}>
            <code>{f.rel_path}</code> <span className="muted small">{f.reason}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function DriftTab({ projectId }: { projectId: string }) {
  // The last list read; a failed read keeps it.
  const [events, setEvents] = useState<DriftEvent[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [diff, setDiff] = useState<DriftDiff | null>(null);
  const [diffError, setDiffError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [lastCheck, setLastCheck] = useState<LastCheck | null>(null);
  // Whether the list shown is what the last check answered: a list read again, or one that lost
  // a resolved event, says nothing about files nobody looked at.
  const [fromCheck, setFromCheck] = useState(false);
  const now = useNow(CLOCK_TICK_MS);
  const setProjectOpen = useDrift((s) => s.setProjectOpen);
  const resolveInStore = useDrift((s) => s.resolve);
  const recorded = useDrift((s) => s.recorded);

  const show = useCallback(
    (list: DriftEvent[]) => {
      setEvents(list);
      setProjectOpen(projectId, list.length);
    },
    [projectId, setProjectOpen],
  );

  // Reads the open events; once they are shown, `failure` is what still failed (none by default).
  const readList = useCallback(
    (isLive: () => boolean, failure: string | null = null) =>
      driftCalls.getDriftEvents(projectId, true).then(
        (list) => {
          if (!isLive()) return;
          show(list);
          setFromCheck(false);
          setFailure(failure);
        },
        (e) => isLive() && setFailure(`Reading the drift events failed: ${errorMessage(e)}`),
      ),
    [projectId, show],
  );

  useEffect(() => {
    setEvents(null);
    setSelected(null);
    setFailure(null);
    setLastCheck(null);
    setFromCheck(false);
  }, [projectId]);

  // Read on opening and again each time the core recorded drift (the watcher, its start after the
  // window regained focus, or the second look after a resolution).
  useEffect(() => {
    let live = true;
    void readList(() => live);
    return () => {
      live = false;
    };
  }, [readList, recorded]);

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
      const at = new Date().toISOString();
      const report = await driftCalls.checkDriftForProject(projectId);
      show(report.events);
      setLastCheck({ at, checked: report.checked, unchecked: report.unchecked });
      setFromCheck(true);
      setFailure(null);
    } catch (e) {
      // The list stays the last one read, and no check is claimed.
      setFailure(`Refresh failed: ${errorMessage(e)}`);
      setFromCheck(false);
    } finally {
      setRefreshing(false);
    }
  };

  const resolve = (event: DriftEvent, resolution: DriftResolution) => {
    setEvents((list) => list?.filter((e) => e.id !== event.id) ?? list);
    setFromCheck(false);
    if (selected === event.id) setSelected(null);
    resolveInStore(event, resolution).catch((e) => {
      // Not resolved: the list is read again, so the event shows as still open.
      const failed = `Resolving ${event.rel_path} failed: ${errorMessage(e)}`;
      setFailure(failed);
      void readList(() => true, failed);
    });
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
      {failure && (
        <div className="error-box" role="alert" data-testid="drift-failure">
          {failure}
          {events !== null && ' — the list below is the last one read.'}
        </div>
      )}
      <section className="card" aria-label="Open drift events">
        {events === null && !failure && <p className="muted">Loading…</p>}
        {events !== null && events.length === 0 && <EmptyNote check={lastCheck} fromCheck={fromCheck && !failure} now={now} />}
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
      {lastCheck && lastCheck.unchecked.length > 0 && <UncheckedList check={lastCheck} now={now} />}
    </div>
  );
}
