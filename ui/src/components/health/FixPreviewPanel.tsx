// The planned file changes of one fix, each with its text before and after, and the button that applies them.
import { useEffect, useRef } from 'react';
import type { FixPreview } from '../../ipc/healthTypes';

export function FixPreviewPanel({
  preview,
  busy,
  onApply,
  onClose,
}: {
  preview: FixPreview;
  busy: boolean;
  onApply(): void;
  onClose(): void;
}) {
  const ref = useRef<HTMLElement>(null);
  // Braces matter: newer browsers return a promise from scrollIntoView, which must not become the cleanup.
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [preview]);
  return (
    <section ref={ref} className="card fix-preview" data-testid="fix-preview" data-rule={preview.rule_id} aria-label="Fix preview">
      <header className="row">
        <h3 className="grow">Planned changes</h3>
        <button className="link-button" onClick={onClose} disabled={busy}>
          Close
        </button>
      </header>
      <p>{preview.description}</p>
      <ol className="plain-list file-changes">
        {preview.changes.map((c) => (
          <li key={c.path} data-path={c.path} data-action={c.action}>
            <div className="row">
              <span className={`tag action ${c.action}`}>{c.action}</span>
              <code>{c.path}</code>
            </div>
            {c.path.endsWith('/') && c.after === '' ? (
              <p className="muted small">New folder</p>
            ) : (
              <div className={c.before === null ? 'change-texts single' : 'change-texts'}>
                {c.before !== null && (
                  <div>
                    <span className="muted small">Before</span>
                    <pre className="change-text before">{c.before || '(empty)'}</pre>
                  </div>
                )}
                <div>
                  <span className="muted small">After</span>
                  <pre className="change-text after">{c.after}</pre>
                </div>
              </div>
            )}
          </li>
        ))}
      </ol>
      {preview.post_apply_notes.length > 0 && (
        <div className="post-notes">
          <span className="muted small">Afterwards</span>
          {preview.post_apply_notes.map((n) => (
            <p key={n} className="small">
              {n}
            </p>
          ))}
        </div>
      )}
      <div className="row end">
        <button className="primary" onClick={onApply} disabled={busy} data-testid="apply-fix">
          Apply {preview.changes.length} change{preview.changes.length === 1 ? '' : 's'}
        </button>
      </div>
    </section>
  );
}
