import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import * as cmd from '../ipc/commands';
import { ARTIFACT_TYPES, type Skill, type SkillMeta } from '../ipc/types';
import { ALL_SEARCH_FIELDS, parseQuery, SEARCH_KEYS_TEXT, searchLibrary, type SearchField } from '../lib/librarySearch';
import { plural } from '../lib/plural';
import { useCommand } from '../lib/useCommand';
import { freshness, relativeTime } from '../lib/time';
import { viewInfo } from '../lib/views';
import { deployTools, useProviders } from '../stores/providers';
import { useSkills } from '../stores/skills';
import { useUi } from '../stores/ui';
import { Explainer } from '../components/Explainer';
import { CoreError } from '../components/CoreError';
import { ViewFrame } from './ViewFrame';
import { HistoryPanel } from './library/HistoryPanel';
import { ImportBar } from './library/ImportBar';
import { GitHubImport } from './library/GitHubImport';
import { GitHubOrigin } from './library/GitHubOrigin';
import { LibraryGraph } from './library/LibraryGraph';
import { GRAPH_RECORD_LIMIT } from '../lib/libraryGraph';
import { TriggerTest } from './library/TriggerTest';
import './library/library.css';
import { CollectPanel } from '../components/deploy/CollectPanel';
import { SkillDeployPanel } from '../components/deploy/SkillDeployPanel';
import { LibraryLint } from '../components/library/LibraryLint';
import { SkillChecks } from '../components/library/SkillChecks';
import { SkillMarks } from '../components/library/SkillMarks';
import { useLibraryChecksFor } from '../components/library/useLibraryChecks';

/** How many records the list builds at a time. */
export const LIST_PAGE = 200;
/** The list is filtered this long after the last keystroke; typing itself only redraws the box. */
export const SEARCH_DEBOUNCE_MS = 120;

/**
 * The search box keeps what is typed to itself and hands the query on once typing pauses, so a
 * keystroke in a library of thousands redraws one input, not the list and the editor.
 */
function SearchBox({ fullText, onQuery }: { fullText: boolean; onQuery(q: string): void }) {
  const [text, setText] = useState('');
  useEffect(() => {
    const timer = setTimeout(() => onQuery(text), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [text, onQuery]);
  return (
    <input className="grow" type="search"
      placeholder={fullText ? 'Search names, descriptions, tags and bodies…' : 'Search — tag:review kind:agent …'}
      aria-label="Search the library" value={text} onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => e.key === 'Enter' && onQuery(text)} />
  );
}

const SkillRow = memo(function SkillRow({ skill: s, active, onOpen }: { skill: SkillMeta; active: boolean; onOpen(id: string): void }) {
  return (
    <li>
      <button className={active ? 'skill-item active' : 'skill-item'} onClick={() => onOpen(s.id)}>
        <span className="skill-name">{s.name}</span>
        <span className="muted small">{s.artifact_type || 'skill'} ·{' '}
          <time dateTime={s.updated_at} title={s.updated_at}>{relativeTime(s.updated_at)}</time></span>
        <span className={`tag ${freshness(s.updated_at)}`}>{freshness(s.updated_at)}</span>
        {s.description && <span className="skill-description muted small">{s.description}</span>}
        <SkillMarks skillId={s.id} />
      </button>
    </li>
  );
});

interface Draft {
  id: string | null;
  name: string;
  description: string;
  artifactType: string;
  platforms: string[];
  triggers: string;
  tags: string;
  body: string;
  filePath: string | null;
}

const NEW_DRAFT: Draft = {
  id: null, name: '', description: '', artifactType: 'skill', platforms: [], triggers: '', tags: '', body: '', filePath: null,
};

function splitList(text: string): string[] {
  return text.split(',').map((s) => s.trim()).filter(Boolean);
}

function draftOf(skill: Skill): Draft {
  return {
    id: skill.id,
    name: skill.name,
    description: skill.description,
    artifactType: skill.artifact_type || 'skill',
    platforms: skill.platforms,
    triggers: skill.triggers.join(', '),
    tags: skill.tags.join(', '),
    body: skill.body,
    filePath: skill.file_path,
  };
}

function Editor({ draft, onSaved, onDeleted }: { draft: Draft; onSaved(s: Skill): void; onDeleted(): void }) {
  const [d, setD] = useState(draft);
  const { busy, run } = useCommand();
  const [confirming, setConfirming] = useState(false);
  const toast = useUi((s) => s.toast);
  const providers = useProviders((s) => s.providers);
  const config = useProviders((s) => s.config);
  const tools = deployTools(providers, config);
  useEffect(() => {
    setD(draft);
    setConfirming(false);
  }, [draft]);

  const save = async () => {
    if (!d.name.trim()) {
      toast('A name is required', 'error');
      return;
    }
    await run(async () => {
      const saved = d.id
        ? await cmd.updateSkill(d.id, {
            name: d.name.trim(), description: d.description, body: d.body, artifact_type: d.artifactType,
            platforms: d.platforms, triggers: splitList(d.triggers), tags: splitList(d.tags),
          })
        : await cmd.createSkill(d.name.trim(), d.description, d.body, d.platforms, splitList(d.triggers),
            splitList(d.tags), d.artifactType);
      toast(d.id ? 'Saved' : 'Created');
      onSaved(saved);
    });
  };

  // Writes the stored record to a file; unsaved edits in the form are not part of it.
  const writeFile = async (to: 'library' | 'origin') => {
    const id = d.id;
    if (!id) return;
    await run(async () => {
      const path = to === 'library' ? await cmd.saveSkillToDisk(id) : await cmd.syncSkillToOrigin(id);
      toast(`Written to ${path}`);
    });
  };

  const remove = async () => {
    const id = d.id;
    if (!id) return;
    await run(async () => {
      await cmd.deleteSkill(id);
      toast('Deleted');
      onDeleted();
    });
  };

  return (
    <form className="editor stack" onSubmit={(e) => { e.preventDefault(); void save(); }} aria-label="Skill editor">
      <div className="row">
        <label className="field grow"><span>Name</span>
          <input value={d.name} onChange={(e) => setD({ ...d, name: e.target.value })} /></label>
        <label className="field"><span>Kind</span>
          <select value={d.artifactType} onChange={(e) => setD({ ...d, artifactType: e.target.value })}>
            {[...new Set([...ARTIFACT_TYPES, d.artifactType])].map((k) => <option key={k} value={k}>{k}</option>)}
          </select></label>
      </div>
      <label className="field"><span>Description</span>
        <input value={d.description} onChange={(e) => setD({ ...d, description: e.target.value })} /></label>
      <fieldset className="field">
        <legend>Assistants</legend>
        <div className="row wrap">
          {[...new Set([...tools, ...d.platforms])].map((t) => (
            <label key={t} className="chip">
              <input type="checkbox" checked={d.platforms.includes(t)} onChange={(e) => setD({
                ...d, platforms: e.target.checked ? [...d.platforms, t] : d.platforms.filter((p) => p !== t),
              })} />{t}
            </label>
          ))}
        </div>
      </fieldset>
      <div className="row">
        <label className="field grow"><span>Triggers (comma separated)</span>
          <input value={d.triggers} onChange={(e) => setD({ ...d, triggers: e.target.value })} /></label>
        <label className="field grow"><span>Tags (comma separated)</span>
          <input value={d.tags} onChange={(e) => setD({ ...d, tags: e.target.value })} /></label>
      </div>
      <label className="field grow"><span>Body (Markdown)</span>
        <textarea className="mono" rows={16} value={d.body} onChange={(e) => setD({ ...d, body: e.target.value })} /></label>
      <div className="row">
        <button type="submit" className="primary" disabled={busy}>{d.id ? 'Save' : 'Create'}</button>
        {d.id && (
          <button type="button" onClick={() => void writeFile('library')} disabled={busy}
            title="Write the saved record into the library folder">Save to disk</button>
        )}
        {d.id && (
          <button type="button" onClick={() => void writeFile('origin')} disabled={busy || !d.filePath}
            title={d.filePath ? `Write name, description and body back to ${d.filePath}` : 'This record did not come from a file'}>
            Sync to origin</button>
        )}
        {d.id && !confirming && <button type="button" onClick={() => setConfirming(true)} disabled={busy}>Delete…</button>}
        {d.id && confirming && (
          <>
            <button type="button" className="danger" onClick={() => void remove()} disabled={busy}>Delete for good</button>
            <button type="button" className="link-button" onClick={() => setConfirming(false)}>Keep</button>
          </>
        )}
      </div>
    </form>
  );
}

type DetailTab = 'edit' | 'history' | 'trigger';

export function LibraryView() {
  const { skills, loaded, error, load } = useSkills();
  const newSkillRequested = useUi((s) => s.newSkillRequested);
  const toast = useUi((s) => s.toast);
  const keySet = useProviders((s) => s.config?.anthropic_key_set === true);
  const [query, setQuery] = useState('');
  const onOpen = useCallback((id: string) => void openRef.current(id), []);
  const openRef = useRef<(id: string) => Promise<void>>(async () => {});
  const [fullText, setFullText] = useState(false);
  const [ftsHits, setFtsHits] = useState<SkillMeta[] | null>(null);
  const [kind, setKind] = useState('');
  const [layout, setLayout] = useState<'list' | 'graph'>('list');
  const [fields, setFields] = useState<SearchField[]>([...ALL_SEARCH_FIELDS]);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [current, setCurrent] = useState<Skill | null>(null);
  const [tab, setTab] = useState<DetailTab>('edit');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [revision, setRevision] = useState(0);
  const [collecting, setCollecting] = useState(false);
  const [showLint, setShowLint] = useState(false);
  const [fromGithub, setFromGithub] = useState(false);
  const [githubIds, setGithubIds] = useState<Set<string>>(new Set());

  useEffect(() => {
    if (!loaded) void load();
  }, [loaded, load]);
  // Which records came from GitHub (they offer an update check); asked again when the list changes.
  useEffect(() => {
    let live = true;
    cmd.listGithubSkillIds().then(
      (ids) => live && setGithubIds(new Set(Array.isArray(ids) ? ids : [])),
      () => live && setGithubIds(new Set()),
    );
    return () => {
      live = false;
    };
  }, [skills]);
  useEffect(() => {
    // "New skill" from the palette: open an empty editor once, then forget the request.
    if (newSkillRequested > 0) {
      startNew();
      useUi.setState({ newSkillRequested: 0 });
    }
  }, [newSkillRequested]);

  // Full text goes to the core's index, a moment after typing stops; the list it answers is ranked
  // best match first. A change to the library asks again.
  useEffect(() => {
    if (!fullText) {
      setFtsHits(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      cmd.searchSkills(query).then(
        (hits) => live && setFtsHits(Array.isArray(hits) ? hits : []),
        () => live && setFtsHits([]),
      );
    }, 200);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [fullText, query, skills]);

  const shown = useMemo(() => {
    const base = fullText ? (ftsHits ?? []) : searchLibrary(skills, query, fields);
    return kind ? base.filter((s) => (s.artifact_type || 'skill') === kind) : base;
  }, [fullText, ftsHits, skills, query, fields, kind]);
  // A large library is listed a page at a time: building thousands of rows at once would hold the
  // view for seconds. A new search starts again from the first page.
  const [listLimit, setListLimit] = useState(LIST_PAGE);
  useEffect(() => setListLimit(LIST_PAGE), [fullText, query, fields, kind]);
  const listed = useMemo(() => shown.slice(0, listLimit), [shown, listLimit]);
  const graphed = useMemo(() => shown.slice(0, GRAPH_RECORD_LIMIT), [shown]);
  useLibraryChecksFor(skills, loaded, listed);
  const kinds = useMemo(() => [...new Set([...ARTIFACT_TYPES, ...skills.map((s) => s.artifact_type || 'skill')])], [skills]);

  function startNew() {
    setSelectedId(null);
    setCurrent(null);
    setTab('edit');
    setDraft({ ...NEW_DRAFT });
  }

  const show = (skill: Skill) => {
    setSelectedId(skill.id);
    setCurrent(skill);
    setDraft(draftOf(skill));
    setRevision((r) => r + 1);
  };

  const detail = useRef<HTMLDivElement>(null);
  // The opened record's editor is brought into view with its name field at the top, in the
  // two-pane layout (the detail pane scrolls on its own) as in the narrow one-column layout.
  const reveal = () => {
    const pane = detail.current;
    if (!pane) return;
    pane.scrollTo({ top: 0 });
    const rect = pane.getBoundingClientRect();
    if (rect.top < 0 || rect.top > window.innerHeight - 120) pane.scrollIntoView({ block: 'start' });
  };

  const open = async (id: string) => {
    setSelectedId(id);
    try {
      const skill = await cmd.getSkill(id);
      show(skill);
      setTab('edit');
      requestAnimationFrame(reveal);
    } catch (e) {
      toast((e as Error).message, 'error');
    }
  };
  openRef.current = open;
  const unknownKeys = useMemo(() => (fullText ? [] : parseQuery(query).unknownKeys), [fullText, query]);

  return (
    <ViewFrame info={viewInfo('library')}>
      <Explainer id="library-search" title="Searching the library">
        Type words to search the fields ticked below, or narrow with <code>tag:</code>, <code>platform:</code>,{' '}
        <code>kind:</code>, <code>trigger:</code>, <code>name:</code> and <code>desc:</code> — quote values that hold
        blanks, as in <code>name:"code review"</code>. Tick “Full text” to search bodies too, best match first.
      </Explainer>
      <div className="row small" role="group" aria-label="Library layout">
        <button type="button" aria-pressed={layout === 'list'} onClick={() => setLayout('list')}>List</button>
        <button type="button" aria-pressed={layout === 'graph'} onClick={() => setLayout('graph')}>Graph</button>
      </div>
      {layout === 'graph' ? (
        <>
          {shown.length > graphed.length && (
            <p className="muted small">
              The graph draws the first {graphed.length} of {shown.length.toLocaleString()} records; search to narrow it.
            </p>
          )}
          <LibraryGraph skills={graphed} selectedId={selectedId}
            onOpen={(id) => { setLayout('list'); void open(id); }} />
        </>
      ) : null}
      <div className="split library-split" hidden={layout === 'graph'}>
        <div className="list-pane" data-testid="library-list-pane">
          <div className="list-head">
          <div className="row">
            <SearchBox fullText={fullText} onQuery={setQuery} />
            <button onClick={startNew}>New</button>
          </div>
          <div className="row wrap small">
            <label className="chip">
              <input type="checkbox" checked={fullText} onChange={(e) => setFullText(e.target.checked)} />Full text
            </label>
            {!fullText && ALL_SEARCH_FIELDS.map((f) => (
              <label key={f} className="chip">
                <input type="checkbox" checked={fields.includes(f)}
                  onChange={(e) => setFields(e.target.checked ? [...fields, f] : fields.filter((x) => x !== f))} />{f}
              </label>
            ))}
            <label className="chip">
              <select aria-label="Kind" value={kind} onChange={(e) => setKind(e.target.value)}>
                <option value="">all kinds</option>
                {kinds.map((k) => <option key={k} value={k}>{k}</option>)}
              </select>
            </label>
          </div>
          <p className="muted small library-count" data-testid="library-count" aria-live="polite">
            {!loaded ? 'Loading…' : query.trim() || kind
              ? `${shown.length.toLocaleString('en-US')} of ${plural(skills.length, 'record')} match`
              : plural(skills.length, 'record')}
          </p>
          {unknownKeys.length > 0 && (
            <p className="warn-text small" data-testid="unknown-key" role="status">
              {unknownKeys.map((k) => `“${k}:”`).join(', ')} {unknownKeys.length === 1 ? 'is not a search key' : 'are not search keys'}.
              The keys are {SEARCH_KEYS_TEXT}.
            </p>
          )}
          </div>
          {error && <CoreError text={error} place="record" />}
          <ul className="skill-list" data-testid="skill-list">
            {listed.map((s) => <SkillRow key={s.id} skill={s} active={s.id === selectedId} onOpen={onOpen} />)}
            {loaded && shown.length === 0 && <li className="muted">{skills.length ? 'Nothing matches.' : 'The library is empty.'}</li>}
            {shown.length > listed.length && (
              <li>
                <button type="button" className="link-button" onClick={() => setListLimit(listLimit + LIST_PAGE)}>
                  Show {Math.min(LIST_PAGE, shown.length - listed.length)} more ({(shown.length - listed.length).toLocaleString()} not listed)
                </button>
              </li>
            )}
          </ul>
          <ImportBar onImported={() => void load()} onCreated={(s) => { show(s); setTab('edit'); void load(); }} />
          <div className="row small">
            <button type="button" className="link-button" aria-expanded={collecting} onClick={() => setCollecting(!collecting)}>
              {collecting ? 'Hide collecting' : 'Collect from a project…'}</button>
            <button type="button" className="link-button" aria-expanded={showLint} onClick={() => setShowLint(!showLint)}>
              {showLint ? 'Hide library lint' : 'Library lint'}</button>
          </div>
          {showLint && <LibraryLint skills={skills} onOpen={(id) => void open(id)} />}
          {collecting && <CollectPanel onClose={() => setCollecting(false)} />}
          <div className="row small">
            <button type="button" className="link-button" aria-expanded={fromGithub} onClick={() => setFromGithub(!fromGithub)}>
              {fromGithub ? 'Hide GitHub import' : 'Import from GitHub…'}</button>
          </div>
          {fromGithub && <GitHubImport onImported={() => { setFromGithub(false); void load(); }} />}
        </div>
        <div className="detail-pane" ref={detail} data-testid="library-detail-pane">
          {draft && current && (
            <div className="detail-tabs" role="tablist" aria-label="Record">
              <button type="button" role="tab" aria-selected={tab === 'edit'} onClick={() => setTab('edit')}>Edit</button>
              <button type="button" role="tab" aria-selected={tab === 'history'} onClick={() => setTab('history')}>History</button>
              <button type="button" role="tab" aria-selected={tab === 'trigger'} onClick={() => setTab('trigger')}
                title={keySet ? undefined : 'Needs an Anthropic API key (Settings)'}>Trigger test</button>
            </div>
          )}
          {draft && (tab === 'edit' || !current) && (
            <Editor draft={draft}
              onSaved={(s) => { show(s); void load(); }}
              onDeleted={() => { setSelectedId(null); setCurrent(null); setDraft(null); void load(); }} />
          )}
          {current && tab === 'edit' && githubIds.has(current.id) && (
            <GitHubOrigin skillId={current.id} sourceUrl={current.source_url} />
          )}
          {current && tab === 'edit' && <SkillDeployPanel skillId={current.id} revision={revision} />}
          {current && tab === 'edit' && <SkillChecks skillId={current.id} revision={revision} />}
          {current && tab === 'history' && (
            <HistoryPanel skill={current} onRestored={(s) => { show(s); void load(); }} />
          )}
          {current && tab === 'trigger' && keySet && <TriggerTest key={current.id} skillId={current.id} />}
          {current && tab === 'trigger' && !keySet && (
            <div className="card stack" data-testid="trigger-unavailable">
              <p>The trigger test asks Anthropic’s model whether this record’s description would make it fire for a
                prompt you type. It needs an Anthropic API key, and none is set.</p>
              <div className="row"><button onClick={() => useUi.getState().setView('settings')}>Add a key in Settings</button></div>
            </div>
          )}
          {!draft && <p className="muted">Pick an artifact, or make a new one.</p>}
        </div>
      </div>
    </ViewFrame>
  );
}
