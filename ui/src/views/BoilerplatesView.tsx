// New project from a boilerplate: pick the template folder, fill in its placeholders (a step
// skipped when it has none), name the project and its folder, choose artifacts and assistants,
// then create it and show what was copied, deployed and what failed.
import { useEffect, useMemo, useState } from 'react';
import * as cmd from '../ipc/commands';
import type { BoilerplateResult, BoilerplateVariable } from '../ipc/liftTypes';
import { pickFolder } from '../stores/folderPrompt';
import { viewInfo } from '../lib/views';
import { useDeployTools } from '../components/deploy/useDeployTools';
import { useSkills } from '../stores/skills';
import { useUi } from '../stores/ui';
import { byName, filterByName } from '../lib/pickList';
import { plural } from '../lib/plural';
import { useCommand } from '../lib/useCommand';
import { ViewFrame } from './ViewFrame';
import './lift.css';

type Step = 'pick' | 'variables' | 'form' | 'result';
export const DEFAULT_PROJECT_NAME = 'my-new-project';

function FolderInput({ label, value, onChange }: { label: string; value: string; onChange(v: string): void }) {
  const choose = async () => {
    const picked = await pickFolder(label);
    if (picked) onChange(picked);
  };
  return (
    <div className="row">
      <input className="grow" aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} placeholder="/path/to/folder" />
      <button type="button" onClick={() => void choose()}>Choose…</button>
    </div>
  );
}

export function BoilerplatesView() {
  const tools = useDeployTools();
  const library = useSkills((s) => s.skills);
  const [pickFilter, setPickFilter] = useState('');
  const sortedLibrary = useMemo(() => byName(library), [library]);
  const skills = useMemo(() => filterByName(sortedLibrary, pickFilter), [sortedLibrary, pickFilter]);
  const setView = useUi((s) => s.setView);
  const setActiveProject = useUi((s) => s.setActiveProject);
  const [step, setStep] = useState<Step>('pick');
  const [folder, setFolder] = useState('');
  const [variables, setVariables] = useState<BoilerplateVariable[]>([]);
  const [values, setValues] = useState<Record<string, string>>({});
  const [nameTouched, setNameTouched] = useState(false);
  const [projectName, setProjectName] = useState(DEFAULT_PROJECT_NAME);
  const [dest, setDest] = useState('');
  const [artifactIds, setArtifactIds] = useState<string[]>([]);
  const [platforms, setPlatforms] = useState<string[]>(['claude']);
  const [overwrite, setOverwrite] = useState(false);
  const { busy, error, run } = useCommand('inline');
  const [result, setResult] = useState<BoilerplateResult | null>(null);

  useEffect(() => {
    if (!useSkills.getState().loaded) void useSkills.getState().load();
  }, []);

  const detect = () =>
    run(async () => {
      const found = await cmd.detectBoilerplateVariables(folder.trim());
      setVariables(found);
      setValues({});
      setNameTouched(false);
      setStep(found.length > 0 ? 'variables' : 'form');
    });

  // PROJECT_NAME follows the project name until it is edited by hand.
  const valueOf = (name: string) => (name === 'PROJECT_NAME' && !nameTouched ? projectName.trim() : values[name] ?? '');

  const create = () =>
    run(async () => {
      const filled = variables.map((v) => [v.name, valueOf(v.name)] as [string, string]).filter(([, value]) => value.trim() !== '');
      const res = await cmd.createProjectFromBoilerplate({
        boilerplate_path: folder.trim(),
        dest_path: dest.trim(),
        project_name: projectName.trim(),
        artifact_ids: artifactIds,
        platforms,
        variables: filled,
        overwrite,
      });
      setResult(res);
      setStep('result');
    });

  const toggle = (list: string[], item: string, on: boolean) => (on ? [...list, item] : list.filter((x) => x !== item));

  return (
    <ViewFrame info={viewInfo('boilerplates')}>
      <div className="stack boilerplates" data-testid="boilerplates-view" data-step={step}>
        {step === 'pick' && (
          <div className="card stack">
            <p className="muted">Pick a folder to use as the template. Text files may hold placeholders such as {'{{PROJECT_NAME}}'}.</p>
            <FolderInput label="Boilerplate folder" value={folder} onChange={setFolder} />
            <div className="row">
              <button className="primary" onClick={() => void detect()} disabled={busy || !folder.trim()}>Continue</button>
            </div>
          </div>
        )}
        {step === 'variables' && (
          <div className="card stack" data-testid="boilerplate-variables">
            <p>This boilerplate uses {plural(variables.length, 'placeholder')}. Blank ones stay as written.</p>
            {variables.map((v) => (
              <label key={v.name} className="stack">
                <span><code>{v.name}</code> <span className="muted small">in {v.files.join(', ')}</span></span>
                <input aria-label={v.name} value={valueOf(v.name)}
                  onChange={(e) => { if (v.name === 'PROJECT_NAME') setNameTouched(true); setValues({ ...values, [v.name]: e.target.value }); }} />
              </label>
            ))}
            <div className="row">
              <button onClick={() => setStep('pick')}>Back</button>
              <button className="primary" onClick={() => setStep('form')}>Continue</button>
            </div>
          </div>
        )}
        {step === 'form' && (
          <div className="card stack" data-testid="boilerplate-form">
            <label className="stack">
              Project name
              <input aria-label="Project name" value={projectName} onChange={(e) => setProjectName(e.target.value)} />
            </label>
            <label className="stack">
              New project folder
              <FolderInput label="New project folder" value={dest} onChange={setDest} />
            </label>
            <fieldset>
              <legend>Assistants</legend>
              <div className="row wrap">
                {tools.map((t) => (
                  <label key={t} className="chip">
                    <input type="checkbox" aria-label={`Platform ${t}`} checked={platforms.includes(t)}
                      onChange={(e) => setPlatforms(toggle(platforms, t, e.target.checked))} />
                    {t}
                  </label>
                ))}
              </div>
            </fieldset>
            <fieldset>
              <legend>Library artifacts to deploy ({artifactIds.length})</legend>
              {library.length > 0 && (
                <input type="search" value={pickFilter} onChange={(e) => setPickFilter(e.target.value)}
                  placeholder="Filter by name…" aria-label="Filter the library artifacts" />
              )}
              {library.length === 0 && <p className="muted small">The library is empty.</p>}
              {library.length > 0 && skills.length === 0 && <p className="muted small">No name matches the filter.</p>}
              <ul className="plain-list scroll-list">
                {skills.map((s) => (
                  <li key={s.id}>
                    <label className="row">
                      <input type="checkbox" aria-label={`Artifact ${s.name}`} checked={artifactIds.includes(s.id)}
                        onChange={(e) => setArtifactIds(toggle(artifactIds, s.id, e.target.checked))} />
                      {s.name}
                    </label>
                  </li>
                ))}
              </ul>
            </fieldset>
            <label className="row">
              <input type="checkbox" checked={overwrite} onChange={(e) => setOverwrite(e.target.checked)} />
              Overwrite a folder that is not empty
            </label>
            <div className="row">
              <button onClick={() => setStep(variables.length > 0 ? 'variables' : 'pick')}>Back</button>
              <button className="primary" onClick={() => void create()} disabled={busy || !projectName.trim() || !dest.trim()}>
                Create project
              </button>
            </div>
          </div>
        )}
        {step === 'result' && result && (
          <div className="card stack" data-testid="boilerplate-result">
            <p>
              <strong>{result.project.name}</strong> created at <code>{result.project.path}</code>:{' '}
              {plural(result.files_copied, 'file')} copied, {plural(result.artifacts_deployed, 'artifact')} deployed.
            </p>
            {result.failures.length > 0 && (
              <ul className="error-box" data-testid="boilerplate-failures">{result.failures.map((f, i) => <li key={i}>{f}</li>)}</ul>
            )}
            <div className="row">
              <button className="primary" onClick={() => { setActiveProject(result.project.path); setView('projects'); }}>
                Open project
              </button>
              <button onClick={() => { setResult(null); setStep('pick'); }}>Start another</button>
            </div>
          </div>
        )}
        {error && <p className="error-text" role="alert">{error}</p>}
      </div>
    </ViewFrame>
  );
}
