import { useState, type ReactNode } from 'react';
import { KEYS, readKey, writeKey } from '../lib/storage';

export function isExplainerDismissed(id: string): boolean {
  return readKey(KEYS.explainerDismissed(id)) === '1';
}

export function dismissExplainer(id: string): void {
  writeKey(KEYS.explainerDismissed(id), '1');
}

/** A card that explains a view until the user dismisses it; the dismissal is remembered. */
export function Explainer({ id, title, children }: { id: string; title: string; children: ReactNode }) {
  const [dismissed, setDismissed] = useState(() => isExplainerDismissed(id));
  if (dismissed) return null;
  return (
    <aside className="card explainer" aria-label={title}>
      <div className="row">
        <strong className="grow">{title}</strong>
        <button className="icon-button" aria-label="Dismiss" onClick={() => {
          dismissExplainer(id);
          setDismissed(true);
        }}>×</button>
      </div>
      <div className="muted">{children}</div>
    </aside>
  );
}
