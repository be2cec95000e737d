// The timeline tab of the project detail page: the project's recent commits with filters, a
// chart of commits over time by type, commit details, a changelog from the selected commits
// and the version those commits suggest.
import { useCallback, useEffect, useMemo, useState } from 'react';
import * as cmd from '../../ipc/commands';
import {
  COMMIT_TYPES,
  type Changelog,
  type ChangelogFormat,
  type CommitNode,
  type CommitType,
} from '../../ipc/gitTypes';
import { copyText } from '../../lib/clipboard';
import {
  buildFilter,
  chartBuckets,
  DEFAULT_CHANGELOG_VERSION,
  EMPTY_FORM,
  type FilterForm,
  TIMELINE_LIMIT,
  VERSION_BASE,
} from '../../lib/gitTimeline';
import { relativeTime } from '../../lib/time';
import { errorText, useCommand } from '../../lib/useCommand';
import { useUi } from '../../stores/ui';
import './timeline.css';
import { CoreError } from '../CoreError';

const FORMATS: { id: ChangelogFormat; label: string }[] = [
  { id: 'markdown', label: 'Markdown' },
  { id: 'html', label: 'HTML' },
  { id: 'github_release', label: 'GitHub Release' },
  { id: 'in_app_timeline', label: 'JSON' },
];

export function TimelineTab({ projectPath }: { projectPath: string }) {
  const toast = useUi((s) => s.toast);
  const [form, setForm] = useState<FilterForm>(EMPTY_FORM);
  const [searchDraft, setSearchDraft] = useState('');
  const [commits, setCommits] = useState<CommitNode[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [authors, setAuthors] = useState<string[]>([]);
  const [branches, setBranches] = useState<string[]>([]);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [opened, setOpened] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    // The lists only feed the filter choices; without them the filters still work by hand.
    cmd.getGitAuthors(projectPath).then((a) => live && setAuthors(a), () => live && setAuthors([]));
    cmd.getGitBranches(projectPath).then((b) => live && setBranches(b), () => live && setBranches([]));
    return () => {
      live = false;
    };
  }, [projectPath]);

  useEffect(() => {
    let live = true;
    setError(null);
    cmd.getGitTimeline(projectPath, buildFilter(form), TIMELINE_LIMIT).then(
      (list) => {
        if (!live) return;
        setCommits(list);
        // A selection only holds commits that are still shown.
        setSelected((s) => new Set(list.filter((c) => s.has(c.hash)).map((c) => c.hash)));
      },
      (e) => {
        if (!live) return;
        setCommits([]);
        setError(errorText(e));
      },
    );
    return () => {
      live = false;
    };
  }, [projectPath, form]);

  const toggleType = (t: CommitType) =>
    setForm((f) => ({ ...f, types: f.types.includes(t) ? f.types.filter((x) => x !== t) : [...f.types, t] }));
  const toggleCommit = (hash: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(hash)) next.delete(hash);
      else next.add(hash);
      return next;
    });
  const selectedCommits = useMemo(() => (commits ?? []).filter((c) => selected.has(c.hash)), [commits, selected]);

  return (
    <div className="stack timeline-tab" data-testid="timeline-tab">
      <form
        className="card timeline-filters"
        aria-label="Timeline filters"
        onSubmit={(e) => {
          e.preventDefault();
          setForm((f) => ({ ...f, search: searchDraft }));
        }}
      >
        <div className="row wrap" role="group" aria-label="Commit types">
          {COMMIT_TYPES.map((t) => (
            <button key={t} type="button" className={`type-chip type-${t}${form.types.includes(t) ? ' on' : ''}`}
              aria-pressed={form.types.includes(t)} onClick={() => toggleType(t)}>{t}</button>
          ))}
        </div>
        <div className="row wrap">
          <input className="grow" type="search" placeholder="Search messages" aria-label="Search messages"
            value={searchDraft} onChange={(e) => setSearchDraft(e.target.value)} />
          <select aria-label="Author" value={form.author} onChange={(e) => setForm((f) => ({ ...f, author: e.target.value }))}>
            <option value="">All authors</option>
            {authors.map((a) => <option key={a} value={a}>{a}</option>)}
          </select>
          <select aria-label="Branch" value={form.branch} onChange={(e) => setForm((f) => ({ ...f, branch: e.target.value }))}>
            <option value="">Current branch</option>
            {branches.map((b) => <option key={b} value={b}>{b}</option>)}
          </select>
          <span className="row" role="group" aria-label="Dates">
            <label className="row small">From
              <input type="date" aria-label="From" value={form.from} onChange={(e) => setForm((f) => ({ ...f, from: e.target.value }))} />
            </label>
            <label className="row small">To
              <input type="date" aria-label="To" value={form.to} onChange={(e) => setForm((f) => ({ ...f, to: e.target.value }))} />
            </label>
          </span>
          <button type="submit">Search</button>
          <button type="button" onClick={() => {
            setSearchDraft('');
            setForm(EMPTY_FORM);
          }}>Clear filters</button>
        </div>
      </form>

      {error && <CoreError text={error} />}
      {commits === null && <p className="muted">Loading commits…</p>}
      {commits && commits.length > 0 && <CommitChart commits={commits} />}

      <div className="timeline-columns">
        <section className="card timeline-list" aria-label="Commits">
          <div className="row">
            <h3 className="grow">Commits{commits ? ` · ${commits.length}` : ''}</h3>
            <span className="muted small" data-testid="selection-count">{selected.size} selected</span>
            <button type="button" disabled={!commits?.length}
              onClick={() => setSelected(new Set((commits ?? []).map((c) => c.hash)))}>Select all</button>
            <button type="button" disabled={selected.size === 0} onClick={() => setSelected(new Set())}>Clear selection</button>
          </div>
          {commits && commits.length === 0 && !error && <p className="muted">No commits match.</p>}
          <ul className="plain-list commit-list" data-testid="commit-list">
            {(commits ?? []).map((c) => (
              <CommitRow key={c.hash} commit={c} selected={selected.has(c.hash)} open={opened === c.hash}
                onToggle={() => toggleCommit(c.hash)} onOpen={() => setOpened((o) => (o === c.hash ? null : c.hash))} />
            ))}
          </ul>
        </section>
        <ChangelogPanel commits={commits ?? []} selectedCommits={selectedCommits} toast={toast} />
      </div>
    </div>
  );
}

function CommitRow({ commit: c, selected, open, onToggle, onOpen }: {
  commit: CommitNode; selected: boolean; open: boolean; onToggle(): void; onOpen(): void;
}) {
  return (
    <li className={`commit-row${selected ? ' selected' : ''}`} data-testid="commit-row" data-hash={c.hash} data-type={c.commit_type}>
      <div className="row">
        <input type="checkbox" checked={selected} onChange={onToggle} aria-label={`Select ${c.short_hash}`} />
        <span className={`type-badge type-${c.commit_type}`}>{c.commit_type}</span>
        {c.is_breaking && c.commit_type !== 'breaking' && <span className="tag warn">breaking</span>}
        <button type="button" className="link-button commit-subject grow" aria-expanded={open} onClick={onOpen}>
          {c.message}
        </button>
        {c.refs.map((r) => <span key={r} className="tag ref">{r}</span>)}
        <code className="muted small">{c.short_hash}</code>
      </div>
      <div className="muted small commit-meta">{c.author_name} · <span title={c.date}>{relativeTime(c.date)}</span></div>
      {open && (
        <dl className="facts commit-details" data-testid="commit-details">
          <dt>Commit</dt><dd><code>{c.hash}</code></dd>
          <dt>Author</dt><dd>{c.author_name} &lt;{c.author_email}&gt;</dd>
          <dt>Date</dt><dd>{c.date}</dd>
          <dt>Type</dt><dd>{c.commit_type}{c.scope ? ` (${c.scope})` : ''}{c.is_breaking ? ' · breaking' : ''}</dd>
          {c.branch && <><dt>Branch</dt><dd>{c.branch}</dd></>}
          {c.refs.length > 0 && <><dt>Refs</dt><dd>{c.refs.join(', ')}</dd></>}
          <dt>Message</dt><dd><pre className="commit-body">{c.message}{c.body ? `\n\n${c.body}` : ''}</pre></dd>
        </dl>
      )}
    </li>
  );
}

function ChangelogPanel({ commits, selectedCommits, toast }: {
  commits: CommitNode[]; selectedCommits: CommitNode[]; toast(text: string, kind?: 'info' | 'error'): void;
}) {
  const [version, setVersion] = useState('');
  const [format, setFormat] = useState<ChangelogFormat>('markdown');
  const [changelog, setChangelog] = useState<Changelog | null>(null);
  const [suggested, setSuggested] = useState<string | null>(null);
  const { busy, run } = useCommand();

  useEffect(() => {
    let live = true;
    if (selectedCommits.length === 0) {
      setSuggested(null);
      return;
    }
    cmd.suggestVersion(selectedCommits, VERSION_BASE).then((v) => live && setSuggested(v), () => live && setSuggested(null));
    return () => {
      live = false;
    };
  }, [selectedCommits]);

  const generate = useCallback(
    () => run(async () => setChangelog(await cmd.generateChangelog(selectedCommits.map((c) => c.hash), commits, version.trim() || DEFAULT_CHANGELOG_VERSION))),
    [commits, selectedCommits, version, run],
  );

  const copy = async () => {
    if (!changelog) return;
    try {
      await copyText(await cmd.exportChangelog(changelog, format));
      toast('Changelog copied to clipboard');
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };

  return (
    <section className="card changelog-panel" aria-label="Changelog">
      <h3>Changelog</h3>
      <p className="muted small" data-testid="suggested-version">
        {suggested ? <>Suggested next version: <strong>{suggested}</strong> <span>(from {VERSION_BASE})</span></> :
          'Select commits to see the version they suggest.'}
      </p>
      <div className="row">
        <input className="grow" aria-label="Version" placeholder={DEFAULT_CHANGELOG_VERSION} value={version}
          onChange={(e) => setVersion(e.target.value)} />
        <button type="button" className="primary" disabled={busy || selectedCommits.length === 0} onClick={() => void generate()}>
          Generate changelog
        </button>
      </div>
      {changelog && (
        <div className="stack" data-testid="changelog-preview">
          <div><strong>{changelog.version}</strong> <span className="muted small">{changelog.date}</span></div>
          {changelog.groups.map((g) => (
            <div key={g.commit_type}>
              <h4 className={`group-title type-${g.commit_type}`}>{g.label}</h4>
              <ul className="small changelog-entries">
                {g.entries.map((e, i) => (
                  <li key={`${e.commit_hash}-${i}`}>{e.scope && <strong>{e.scope}: </strong>}{e.message} <code className="muted">({e.commit_hash})</code></li>
                ))}
              </ul>
            </div>
          ))}
          <div className="row">
            <select aria-label="Export format" value={format} onChange={(e) => setFormat(e.target.value as ChangelogFormat)}>
              {FORMATS.map((f) => <option key={f.id} value={f.id}>{f.label}</option>)}
            </select>
            <button type="button" onClick={() => void copy()}>Copy</button>
          </div>
        </div>
      )}
    </section>
  );
}

const CHART_HEIGHT = 120;

function CommitChart({ commits }: { commits: CommitNode[] }) {
  const { period, buckets } = useMemo(() => chartBuckets(commits), [commits]);
  const present = COMMIT_TYPES.filter((t) => buckets.some((b) => b.counts[t] > 0));
  const max = Math.max(1, ...buckets.map((b) => b.total));
  const barWidth = 100 / Math.max(1, buckets.length);
  return (
    <section className="card commit-chart" aria-label="Commits over time">
      <div className="row">
        <h3 className="grow">Commits per {period} by type</h3>
        <ul className="chart-legend small" aria-label="Legend">
          {present.map((t) => (
            <li key={t}><span className={`swatch type-${t}`} />{t}</li>
          ))}
        </ul>
      </div>
      <svg className="chart" viewBox={`0 0 100 ${CHART_HEIGHT}`} preserveAspectRatio="none" role="img"
        aria-label={`Commits per ${period}, ${buckets.length} periods`} data-testid="commit-chart">
        {buckets.map((b, i) => {
          let y = CHART_HEIGHT;
          return (
            <g key={b.key} data-period={b.key} data-total={b.total}>
              <title>{`${b.label}: ${b.total} commit${b.total === 1 ? '' : 's'}${present
                .filter((t) => b.counts[t] > 0).map((t) => `\n${t}: ${b.counts[t]}`).join('')}`}</title>
              <rect x={i * barWidth} y={0} width={barWidth} height={CHART_HEIGHT} className="chart-slot" />
              {present.filter((t) => b.counts[t] > 0).map((t) => {
                const h = (b.counts[t] / max) * (CHART_HEIGHT - 4);
                y -= h;
                return <rect key={t} className={`bar type-${t}`} x={i * barWidth + barWidth * 0.15} y={y}
                  width={barWidth * 0.7} height={h} />;
              })}
            </g>
          );
        })}
      </svg>
      <div className="row small muted chart-axis">
        <span>{buckets[0]?.label}</span>
        <span className="grow chart-peak">tallest bar: {max} commit{max === 1 ? '' : 's'}</span>
        <span>{buckets[buckets.length - 1]?.label}</span>
      </div>
    </section>
  );
}
