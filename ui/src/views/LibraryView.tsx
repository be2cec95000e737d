import { useEffect, useMemo, useState } from 'react';
import * as cmd from '../ipc/commands';
import type { Skill, SkillMeta } from '../ipc/types';
import { ALL_SEARCH_FIELDS, searchLibrary, type SearchField } from '../lib/librarySearch';
import { freshness, relativeTime } from '../lib/time';
import { viewInfo } from '../lib/views';
import { deployTools, useProviders } from '../stores/providers';
import { useSkills } from '../stores/skills';
import { useUi } from '../stores/ui';
import { Explainer } from '../components/Explainer';
import { ViewFrame } from './ViewFrame';

const KINDS = ['skill', 'agent', 'rule', 'command', 'context', 'sop', 'mcp_config'];

interface Draft {
  id: string | null;
  name: string;
  description: string;
  artifactType: string;
  platforms: string[];
  triggers: string;
  tags: string;
  body: string;
}

const NEW_DRAFT: Draft = {
  id: null, name: '', description: '', artifactType: 'skill', platforms: [], triggers: '', tags: '', body: '',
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
  };
}

function Editor({ draft, onSaved, onDeleted }: { draft: Draft; onSaved(s: Skill): void; onDeleted(): void }) {
  const [d, setD] = useState(draft);
  const [busy, setBusy] = useState(false);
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
    setBusy(true);
    try {
      const saved = d.id
        ? await cmd.updateSkill(d.id, {
            name: d.name.trim(), description: d.description, body: d.body, artifact_type: d.artifactType,
            platforms: d.platforms, triggers: splitList(d.triggers), tags: splitList(d.tags),
          })
        : await cmd.createSkill(d.name.trim(), d.description, d.body, d.platforms, splitList(d.triggers),
            splitList(d.tags), d.artifactType);
      toast(d.id ? 'Saved' : 'Created');
      onSaved(saved);
    } catch (e) {
      toast((e as Error).message, 'error');
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    if (!d.id) return;
    setBusy(true);
    try {
      await cmd.deleteSkill(d.id);
      toast('Deleted');
      onDeleted();
    } catch (e) {
      toast((e as Error).message, 'error');
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="editor stack" onSubmit={(e) => { e.preventDefault(); void save(); }} aria-label="Skill editor">
      <div className="row">
        <label className="field grow"><span>Name</span>
          <input value={d.name} onChange={(e) => setD({ ...d, name: e.target.value })} /></label>
        <label className="field"><span>Kind</span>
          <select value={d.artifactType} onChange={(e) => setD({ ...d, artifactType: e.target.value })}>
            {[...new Set([...KINDS, d.artifactType])].map((k) => <option key={k} value={k}>{k}</option>)}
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

export function LibraryView() {
  const { skills, loaded, error, load } = useSkills();
  const newSkillRequested = useUi((s) => s.newSkillRequested);
  const toast = useUi((s) => s.toast);
  const [query, setQuery] = useState('');
  const [fields, setFields] = useState<SearchField[]>([...ALL_SEARCH_FIELDS]);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);

  useEffect(() => {
    if (!loaded) void load();
  }, [loaded, load]);
  useEffect(() => {
    // "New skill" from the palette: open an empty editor once, then forget the request.
    if (newSkillRequested > 0) {
      setSelectedId(null);
      setDraft({ ...NEW_DRAFT });
      useUi.setState({ newSkillRequested: 0 });
    }
  }, [newSkillRequested]);

  const shown = useMemo(() => searchLibrary(skills, query, fields), [skills, query, fields]);

  const open = async (meta: SkillMeta) => {
    setSelectedId(meta.id);
    try {
      setDraft(draftOf(await cmd.getSkill(meta.id)));
    } catch (e) {
      toast((e as Error).message, 'error');
    }
  };

  return (
    <ViewFrame info={viewInfo('library')}>
      <Explainer id="library-search" title="Searching the library">
        Type words to search the fields ticked below, or narrow with <code>tag:</code>, <code>platform:</code>,{' '}
        <code>kind:</code>, <code>trigger:</code>, <code>name:</code> and <code>desc:</code> — quote values that hold
        blanks, as in <code>name:"code review"</code>.
      </Explainer>
      <div className="split">
        <div className="list-pane">
          <div className="row">
            <input className="grow" type="search" placeholder="Search — tag:review kind:agent …" aria-label="Search the library"
              value={query} onChange={(e) => setQuery(e.target.value)} />
            <button onClick={() => { setSelectedId(null); setDraft({ ...NEW_DRAFT }); }}>New</button>
          </div>
          <div className="row wrap small">
            {ALL_SEARCH_FIELDS.map((f) => (
              <label key={f} className="chip">
                <input type="checkbox" checked={fields.includes(f)}
                  onChange={(e) => setFields(e.target.checked ? [...fields, f] : fields.filter((x) => x !== f))} />{f}
              </label>
            ))}
          </div>
          {error && <div className="error-box" role="alert">{error}</div>}
          <ul className="skill-list" data-testid="skill-list">
            {shown.map((s) => (
              <li key={s.id}>
                <button className={s.id === selectedId ? 'skill-item active' : 'skill-item'} onClick={() => void open(s)}>
                  <span className="skill-name">{s.name}</span>
                  <span className="muted small">{s.artifact_type || 'skill'} · {relativeTime(s.updated_at)}</span>
                  <span className={`tag ${freshness(s.updated_at)}`}>{freshness(s.updated_at)}</span>
                </button>
              </li>
            ))}
            {loaded && shown.length === 0 && <li className="muted">{skills.length ? 'Nothing matches.' : 'The library is empty.'}</li>}
          </ul>
        </div>
        <div className="detail-pane">
          {draft ? (
            <Editor draft={draft}
              onSaved={(s) => { setSelectedId(s.id); setDraft(draftOf(s)); void load(); }}
              onDeleted={() => { setSelectedId(null); setDraft(null); void load(); }} />
          ) : (
            <p className="muted">Pick an artifact, or make a new one.</p>
          )}
        </div>
      </div>
    </ViewFrame>
  );
}
