import { useEffect, useState } from 'react';
import { MARKETPLACE_VIEW } from '../lib/views';
import { registryConfig, saveRegistryConfig, useMarketplace, type RegistryRow } from '../stores/marketplace';
import { useUi } from '../stores/ui';
import { ViewFrame } from './ViewFrame';

function text(row: RegistryRow, key: string): string {
  const v = row[key];
  return typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '';
}

function RegistryForm({ onSaved }: { onSaved(): void }) {
  const current = registryConfig();
  const [url, setUrl] = useState(current?.url ?? '');
  const [anonKey, setAnonKey] = useState(current?.anonKey ?? '');
  const toast = useUi((s) => s.toast);
  return (
    <form className="row" onSubmit={(e) => {
      e.preventDefault();
      if (saveRegistryConfig({ url, anonKey })) onSaved();
      else toast('Enter an http(s) registry URL and its anonymous key', 'error');
    }}>
      <input placeholder="Registry URL" aria-label="Registry URL" value={url} onChange={(e) => setUrl(e.target.value)} />
      <input placeholder="Anonymous key" aria-label="Anonymous key" value={anonKey} onChange={(e) => setAnonKey(e.target.value)} />
      <button type="submit">Save</button>
    </form>
  );
}

export function MarketplaceView() {
  const { skills, featured, page, hasMore, loading, error, loadPage } = useMarketplace();
  useEffect(() => {
    void loadPage(0);
  }, [loadPage]);

  return (
    <ViewFrame info={MARKETPLACE_VIEW}>
      {error && <div className="error-box" role="alert" data-testid="marketplace-error">{error}</div>}
      <details className="card" open={!!error}>
        <summary>Registry</summary>
        <RegistryForm onSaved={() => void loadPage(0)} />
      </details>
      {loading && <p className="muted">Loading…</p>}
      {featured.length > 0 && (
        <section>
          <h3>Featured</h3>
          <div className="grid">
            {featured.map((s, i) => (
              <article key={text(s, 'id') || i} className="card">
                <strong>{text(s, 'name')}</strong>
                <p className="muted">{text(s, 'description')}</p>
              </article>
            ))}
          </div>
        </section>
      )}
      {skills.length > 0 && (
        <section>
          <h3>All skills</h3>
          <ul className="plain-list">
            {skills.map((s, i) => (
              <li key={text(s, 'id') || i}>
                <strong>{text(s, 'name')}</strong> <span className="muted">{text(s, 'description')}</span>
              </li>
            ))}
          </ul>
          <div className="row">
            <button disabled={page === 0 || loading} onClick={() => void loadPage(page - 1)}>Previous</button>
            <span className="muted">page {page + 1}</span>
            <button disabled={!hasMore || loading} onClick={() => void loadPage(page + 1)}>Next</button>
          </div>
        </section>
      )}
    </ViewFrame>
  );
}
