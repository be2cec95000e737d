// The add-project wizard's panel: folder, scan, inclusion, conflicts, ready.
import { useMemo } from 'react';
import type { InventoryItem } from '../ipc/portfolioTypes';
import { plural, verb } from '../lib/plural';
import { groupByProvider, type InclusionMode, desiredInclusion } from '../lib/portfolio';
import { useUi } from '../stores/ui';
import { CONFLICT_ACTIONS, useWizard } from '../stores/wizard';
import { BootstrapStep } from './BootstrapStep';

function PickStep() {
  const chooseFolder = useWizard((s) => s.chooseFolder);
  const busy = useWizard((s) => s.busy);
  return (
    <div className="stack" data-testid="wizard-pick">
      <p className="muted">Choose a project folder. It is scanned for the assistants' files and added to the portfolio.</p>
      <div className="row">
        <button className="primary" onClick={() => void chooseFolder()} disabled={busy}>Choose folder…</button>
      </div>
    </div>
  );
}

function ScanStep() {
  const scan = useWizard((s) => s.scan);
  const revealed = useWizard((s) => s.revealed);
  const path = useWizard((s) => s.path);
  const projectId = useWizard((s) => s.projectId);
  return (
    <div className="stack" data-testid="wizard-scan">
      <p>{scan ? <>Scanned <strong>{scan.project_name}</strong></> : <>Scanning <code>{path}</code>…</>}</p>
      {scan && scan.providers.length === 0 && <p className="muted">No assistant files found.</p>}
      <ul className="plain-list">
        {scan?.providers.slice(0, revealed).map((p) => (
          <li key={p.provider_id} className="wizard-provider" data-provider={p.provider_id}>
            <strong>{p.provider_name}</strong> <span className="muted">· {p.artifact_count} artifact{p.artifact_count === 1 ? '' : 's'}</span>
          </li>
        ))}
      </ul>
      {scan && <p className="muted">{projectId ? 'Saved. Recording the inventory…' : 'Saving…'}</p>}
    </div>
  );
}

const MODES: { mode: InclusionMode; label: string }[] = [
  { mode: 'all', label: 'All' },
  { mode: 'none', label: 'None' },
  { mode: 'pick', label: 'Pick' },
];

function ItemRow({ item, checked, disabled, onChange }: {
  item: InventoryItem; checked: boolean; disabled: boolean; onChange(v: boolean): void;
}) {
  return (
    <li>
      <label className="row">
        <input type="checkbox" aria-label={item.rel_path} checked={checked} disabled={disabled}
          onChange={(e) => onChange(e.target.checked)} />
        <code>{item.rel_path}</code>
        <span className="muted small">{item.artifact_type}</span>
      </label>
    </li>
  );
}

function InclusionStep() {
  const items = useWizard((s) => s.items);
  const modes = useWizard((s) => s.modes);
  const picks = useWizard((s) => s.picks);
  const loose = useWizard((s) => s.loose);
  const setMode = useWizard((s) => s.setMode);
  const setPick = useWizard((s) => s.setPick);
  const confirm = useWizard((s) => s.confirmInclusion);
  const busy = useWizard((s) => s.busy);
  const looseSet = useMemo(() => new Set(loose), [loose]);
  const desired = desiredInclusion(items, modes, picks, looseSet);
  const count = Object.values(desired).filter(Boolean).length;
  const sure = items.filter((it) => !looseSet.has(it.id));
  const doubtful = items.filter((it) => looseSet.has(it.id));
  return (
    <div className="stack" data-testid="wizard-inclusion">
      <p className="muted">Choose the files to track and bring into the library.</p>
      {items.length === 0 && <p className="muted">Nothing to track in this folder.</p>}
      {groupByProvider(sure).map((g) => {
        const mode = modes[g.provider];
        return (
          <fieldset key={g.provider} className="inclusion-group" data-provider={g.provider}>
            <legend>{g.provider} <span className="muted">({g.items.length})</span></legend>
            <div className="row" role="radiogroup" aria-label={`${g.provider} inclusion`}>
              {MODES.map((m) => (
                <label key={m.mode} className="chip">
                  <input type="radio" name={`mode-${g.provider}`} checked={mode === m.mode}
                    onChange={() => setMode(g.provider, m.mode)} />
                  {m.label}
                </label>
              ))}
            </div>
            <ul className="plain-list">
              {g.items.map((item) => (
                <ItemRow key={item.id} item={item} checked={desired[item.id]} disabled={mode !== 'pick'}
                  onChange={(v) => setPick(item.id, v)} />
              ))}
            </ul>
          </fieldset>
        );
      })}
      {doubtful.length > 0 && (
        <fieldset className="inclusion-group doubtful" data-testid="inclusion-doubtful">
          <legend>Probably not assistant files <span className="muted">({doubtful.length})</span></legend>
          <p className="muted small">Found only by their file type, not by a name an assistant reads. Tick the ones you want.</p>
          <ul className="plain-list">
            {doubtful.map((item) => (
              <ItemRow key={item.id} item={item} checked={desired[item.id]} disabled={false}
                onChange={(v) => setPick(item.id, v)} />
            ))}
          </ul>
        </fieldset>
      )}
      <div className="row">
        <button className="primary" onClick={() => void confirm()} disabled={busy}>
          {count === 0 ? 'Continue without library sync' : `Continue with ${plural(count, 'file')}`}
        </button>
      </div>
    </div>
  );
}

function ConflictsStep() {
  const conflicts = useWizard((s) => s.conflicts);
  const resolutions = useWizard((s) => s.resolutions);
  const setResolution = useWizard((s) => s.setResolution);
  const sync = useWizard((s) => s.syncLibrary);
  const busy = useWizard((s) => s.busy);
  const syncIds = useWizard((s) => s.syncIds);
  return (
    <div className="stack" data-testid="wizard-conflicts">
      {conflicts.length === 0 ? (
        <p className="muted">No conflicts with the library.</p>
      ) : (
        <p>{plural(conflicts.length, 'file')} {verb(conflicts.length, 'shares', 'share')} a name with a library record and {verb(conflicts.length, 'differs', 'differ')} from it.</p>
      )}
      {conflicts.map((c) => (
        <div key={c.inventory_item_id} className="card conflict" data-item={c.inventory_item_id}>
          <strong>{c.artifact_name}</strong>
          {c.field_diffs.map((d) => (
            <details key={d.field}>
              <summary>{d.field} differs</summary>
              <div className="diff-pair">
                <pre className="small">{d.local}</pre>
                <pre className="small">{d.incoming}</pre>
              </div>
            </details>
          ))}
          <select aria-label={`Resolution for ${c.artifact_name}`} value={resolutions[c.inventory_item_id] ?? 'skip'}
            onChange={(e) => setResolution(c.inventory_item_id, e.target.value as never)}>
            {CONFLICT_ACTIONS.map((a) => <option key={a.action} value={a.action}>{a.label}</option>)}
          </select>
        </div>
      ))}
      <div className="row">
        <button className="primary" onClick={() => void sync()} disabled={busy}>
          Sync {plural(syncIds.length, 'file')} to library
        </button>
      </div>
    </div>
  );
}

function ReadyStep() {
  const result = useWizard((s) => s.result);
  const scan = useWizard((s) => s.scan);
  const close = useWizard((s) => s.close);
  const setView = useUi((s) => s.setView);
  const setActiveProject = useUi((s) => s.setActiveProject);
  return (
    <div className="stack" data-testid="wizard-ready">
      <p><strong>{scan?.project_name}</strong> is in your portfolio.</p>
      {result && (
        <p className="muted">
          Library: {result.imported_count} imported, {result.replaced_count} replaced, {result.kept_both_count} kept both,{' '}
          {result.skipped_count} skipped.
        </p>
      )}
      {result && result.errors.length > 0 && (
        <ul className="error-box">{result.errors.map((e, i) => <li key={i}>{e}</li>)}</ul>
      )}
      <div className="row">
        <button className="primary" onClick={() => {
          const path = scan?.project_path ?? null;
          close();
          setView('portfolio');
          setActiveProject(path);
        }}>Open project</button>
        <button onClick={() => useWizard.setState({ step: 'bootstrap' })}>Set up for assistants…</button>
        <button onClick={close}>Done</button>
      </div>
    </div>
  );
}

export function WizardBody() {
  const step = useWizard((s) => s.step);
  const error = useWizard((s) => s.error);
  return (
    <div className="wizard" data-step={step}>
      {step === 'pick' && <PickStep />}
      {step === 'scan' && <ScanStep />}
      {step === 'inclusion' && <InclusionStep />}
      {step === 'conflicts' && <ConflictsStep />}
      {step === 'ready' && <ReadyStep />}
      {step === 'bootstrap' && <BootstrapStep />}
      {error && <p className="error-text" role="alert">{error}</p>}
    </div>
  );
}
