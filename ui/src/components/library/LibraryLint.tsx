// Lint for the whole library: how many records have findings, which rules fire most, and the
// records with their findings, each opening in the editor.
import { useMemo } from 'react';
import type { SkillMeta } from '../../ipc/types';
import { lintSummary } from '../../lib/libraryChecks';
import { useLibraryChecks } from '../../stores/libraryChecks';
import { LintBadge } from './SkillMarks';
import './checks.css';

export function LibraryLint({ skills, onOpen }: { skills: readonly SkillMeta[]; onOpen(id: string): void }) {
  const lint = useLibraryChecks((s) => s.lint);
  const error = useLibraryChecks((s) => s.lintError);
  const byId = useMemo(() => new Map(skills.map((s) => [s.id, s])), [skills]);
  const summary = useMemo(() => lintSummary(lint ?? {}, new Set(byId.keys())), [lint, byId]);
  const flagged = useMemo(
    () => skills.filter((s) => (lint?.[s.id]?.length ?? 0) > 0),
    [skills, lint],
  );
  if (error) return <p className="error-text small" role="alert">Lint failed: {error}</p>;
  if (!lint) return <p className="muted small">Linting the library…</p>;
  return (
    <section className="library-lint stack" aria-label="Library lint" data-testid="library-lint">
      <p className="small" data-testid="lint-summary">
        {summary.records === 0
          ? 'Every record passes lint.'
          : `${summary.records} of ${skills.length} record${skills.length === 1 ? '' : 's'} with findings · ${summary.warnings} warning${summary.warnings === 1 ? '' : 's'} · ${summary.infos} note${summary.infos === 1 ? '' : 's'}`}
      </p>
      {summary.rules.length > 0 && (
        <div className="row wrap small">
          {summary.rules.map(([rule, n]) => <span key={rule} className="chip"><code>{rule}</code> {n}</span>)}
        </div>
      )}
      <ul className="plain-list lint-records">
        {flagged.map((s) => (
          <li key={s.id}>
            <button type="button" className="link-button" onClick={() => onOpen(s.id)}>{s.name}</button>
            <LintBadge results={lint[s.id]} />
            <ul className="lint-messages small muted">
              {lint[s.id].map((r, i) => <li key={i}>{r.message}</li>)}
            </ul>
          </li>
        ))}
      </ul>
    </section>
  );
}
