// The add-project wizard's bootstrap step: describe the project, pick the assistants and a stack,
// write a few conventions, and set the folder up (folders and a starter context file each).
import { useEffect, useState } from 'react';
import * as cmd from '../ipc/commands';
import type { BootstrapResult, StackPreset } from '../ipc/liftTypes';
import { suggestPreset } from '../lib/bootstrap';
import { errorText, useCommand } from '../lib/useCommand';
import { useWizard } from '../stores/wizard';
import { useDeployTools } from './deploy/useDeployTools';

export function BootstrapStep() {
  const scan = useWizard((s) => s.scan);
  const tools = useDeployTools();
  const [presets, setPresets] = useState<StackPreset[]>([]);
  const [name, setName] = useState(scan?.project_name ?? '');
  const [description, setDescription] = useState('');
  const [providers, setProviders] = useState<string[]>(['claude']);
  const [stack, setStack] = useState<string | null>(null);
  const [conventions, setConventions] = useState('');
  const { busy, error, setError, run: runCommand } = useCommand('inline');
  const [result, setResult] = useState<BootstrapResult | null>(null);

  useEffect(() => {
    cmd.getStackPresetsCmd().then(setPresets, (e) => setError(errorText(e)));
  }, [setError]);

  const suggested = suggestPreset(description, presets);
  const chosen = stack ?? suggested;
  const preset = presets.find((p) => p.id === chosen);

  const run = async () => {
    if (!scan) return;
    await runCommand(async () =>
      setResult(
        await cmd.bootstrapProject({
          project_path: scan.project_path,
          project_name: name.trim(),
          project_description: description.trim(),
          providers,
          stack_preset: chosen,
          skill_ids: [],
          conventions: conventions.trim(),
        }),
      ),
    );
  };

  return (
    <div className="stack" data-testid="wizard-bootstrap">
      <p className="muted">Set <code>{scan?.project_path}</code> up for your assistants. Existing files are never overwritten.</p>
      <label className="stack">Project name<input aria-label="Bootstrap project name" value={name} onChange={(e) => setName(e.target.value)} /></label>
      <label className="stack">
        Description
        <textarea aria-label="Project description" rows={2} value={description} onChange={(e) => setDescription(e.target.value)} />
      </label>
      <div className="row wrap" role="group" aria-label="Assistants to set up">
        {tools.map((t) => (
          <label key={t} className="chip">
            <input type="checkbox" aria-label={`Set up ${t}`} checked={providers.includes(t)}
              onChange={(e) => setProviders(e.target.checked ? [...providers, t] : providers.filter((p) => p !== t))} />
            {t}
          </label>
        ))}
      </div>
      <label className="stack">
        Stack
        <select aria-label="Stack preset" value={chosen} onChange={(e) => setStack(e.target.value)}>
          {presets.map((p) => <option key={p.id} value={p.id}>{p.name}{p.id === suggested && stack === null ? ' (suggested)' : ''}</option>)}
        </select>
      </label>
      {preset && preset.suggested_skills.length > 0 && (
        <p className="muted small">{preset.description}. Skills worth adding: {preset.suggested_skills.join(', ')}.</p>
      )}
      <label className="stack">
        Conventions
        <textarea aria-label="Conventions" rows={3} value={conventions} onChange={(e) => setConventions(e.target.value)} />
      </label>
      {result && (
        <div className="card" data-testid="bootstrap-result">
          <p>{result.message}</p>
          {result.directories_created.length > 0 && (
            <p className="muted small" data-testid="bootstrap-folders">Folders made: {result.directories_created.map((d) => <code key={d}>{d} </code>)}</p>
          )}
          {result.files_created.length > 0 && (
            <p className="muted small" data-testid="bootstrap-files">Files written: {result.files_created.map((f) => <code key={f}>{f} </code>)}</p>
          )}
        </div>
      )}
      {error && <p className="error-text" role="alert">{error}</p>}
      <div className="row">
        <button onClick={() => useWizard.setState({ step: 'ready' })}>Back</button>
        <button className="primary" onClick={() => void run()} disabled={busy || !scan || providers.length === 0}>Set up folder</button>
      </div>
    </div>
  );
}
