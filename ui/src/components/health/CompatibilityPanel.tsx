// Provider compatibility: one card per assistant with its checks, and how each rule file loads.
import type { ProviderCompatibility, RuleActivation } from '../../ipc/healthTypes';
import { SeverityTag } from './SeverityTag';

export function CompatibilityCards({ providers }: { providers: ProviderCompatibility[] }) {
  return (
    <div className="compat-grid" data-testid="provider-compatibility">
      {providers.map((p) => (
        <article key={p.provider} className={`card compat ${p.status}`} data-provider={p.provider} data-status={p.status}>
          <header className="row">
            <strong className="grow">{p.display_name}</strong>
            <span className={`tag status ${p.status}`}>{p.status}</span>
            <span className="mono">{p.score}%</span>
          </header>
          <span className="cap-track" aria-hidden="true">
            <span className={`cap-fill ${p.status === 'ready' ? 'good' : p.status === 'partial' ? 'fair' : 'poor'}`} style={{ width: `${p.score}%` }} />
          </span>
          <ul className="plain-list checks">
            {p.checks.map((c) => (
              <li key={c.label} className={c.ok ? 'ok' : 'failing'} title={c.message}>
                <span aria-hidden="true">{c.ok ? '✓' : '✗'}</span> {c.label} <code className="small muted">{c.path}</code>
              </li>
            ))}
          </ul>
        </article>
      ))}
    </div>
  );
}

export function ActivationTable({ rows }: { rows: RuleActivation[] }) {
  if (rows.length === 0) return <p className="muted">No rule, skill or agent files to activate.</p>;
  return (
    <table className="data-table" data-testid="rule-activation">
      <thead>
        <tr>
          <th>Assistant</th>
          <th>Name</th>
          <th>Activation</th>
          <th>Trigger</th>
          <th>Path</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((r) => (
          <tr key={`${r.provider}:${r.path}`} data-status={r.status} title={r.reason}>
            <td>{r.provider}</td>
            <td>{r.name}</td>
            <td>
              {r.activation} {r.status !== 'info' && <SeverityTag severity={r.status} />}
            </td>
            <td className="small">{r.trigger}</td>
            <td>
              <code className="small">{r.path}</code>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
