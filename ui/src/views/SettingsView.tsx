import { useEffect, useState } from 'react';
import * as cmd from '../ipc/commands';
import type { AppConfigView } from '../ipc/types';
import { isOptedOut, setOptedOut } from '../lib/analytics';
import { ANALYTICS_KEY } from '../lib/build';
import { DEFAULT_TOOLS } from '../lib/constants';
import { sendSupportRequest, type SupportForm } from '../lib/support';
import { useCommand } from '../lib/useCommand';
import { viewInfo } from '../lib/views';
import { copyDiagnostics, emailReport } from '../components/Overlays';
import { REPLAY_TOUR_EVENT } from '../app/startup';
import { useAppUpdater } from '../stores/appUpdater';
import { useProviders } from '../stores/providers';
import { useUi } from '../stores/ui';
import { ViewFrame } from './ViewFrame';

function AppUpdatesState() {
  const status = useAppUpdater((s) => s.status);
  const version = useAppUpdater((s) => s.offer?.version);
  const check = useAppUpdater((s) => s.check);
  if (status === 'unconfigured') {
    return <p className="muted">This build has no release feed, so it does not look for updates.</p>;
  }
  return (
    <div className="row">
      <span className="muted">
        {status === 'available' ? `Version ${version} is available.` : status === 'checking' ? 'Checking…' : 'No update found.'}
      </span>
      <button onClick={() => void check()} disabled={status === 'checking' || status === 'installing'}>Check now</button>
    </div>
  );
}

function useConfigAction() {
  const setConfig = useProviders((s) => s.setConfig);
  const toast = useUi((s) => s.toast);
  const command = useCommand();
  const run = async (action: () => Promise<AppConfigView>, done?: string) =>
    (await command.run(async () => {
      setConfig(await action());
      if (done) toast(done);
      return true;
    })) ?? false;
  return { busy: command.busy, run };
}

function SecretRow(props: {
  label: string;
  isSet: boolean | undefined;
  placeholder: string;
  save(value: string): Promise<AppConfigView>;
  clear(): Promise<AppConfigView>;
}) {
  const [value, setValue] = useState('');
  const { busy, run } = useConfigAction();
  return (
    <div className="setting-row">
      <div>
        <div className="setting-label">{props.label}</div>
        <div className="muted">{props.isSet === undefined ? 'unknown' : props.isSet ? 'set' : 'not set'}</div>
      </div>
      <form
        className="row"
        onSubmit={async (e) => {
          e.preventDefault();
          if (await run(() => props.save(value), `${props.label} saved`)) setValue('');
        }}
      >
        <input type="password" autoComplete="off" placeholder={props.placeholder} value={value}
          onChange={(e) => setValue(e.target.value)} aria-label={props.label} />
        <button type="submit" disabled={busy || !value.trim()}>Save</button>
        <button type="button" disabled={busy || !props.isSet} onClick={() => void run(props.clear, `${props.label} cleared`)}>
          Clear
        </button>
      </form>
    </div>
  );
}

const EMPTY_FORM: SupportForm = { toolName: '', url: '', folderConvention: '', useCase: '', contact: '' };

function SupportRequestForm() {
  const [form, setForm] = useState(EMPTY_FORM);
  const [status, setStatus] = useState<{ ok: boolean; message: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const field = (key: keyof SupportForm, label: string, multiline = false) => (
    <label className="field">
      <span>{label}</span>
      {multiline ? (
        <textarea value={form[key]} onChange={(e) => setForm({ ...form, [key]: e.target.value })} rows={3} />
      ) : (
        <input value={form[key]} onChange={(e) => setForm({ ...form, [key]: e.target.value })} />
      )}
    </label>
  );
  return (
    <form
      className="stack"
      onSubmit={async (e) => {
        e.preventDefault();
        setBusy(true);
        const outcome = await sendSupportRequest(form);
        setBusy(false);
        setStatus(outcome);
        if (outcome.ok) setForm(EMPTY_FORM);
      }}
    >
      {field('toolName', 'Tool name')}
      {field('url', 'Homepage / URL')}
      {field('folderConvention', 'Folder convention')}
      {field('useCase', 'Use case', true)}
      {field('contact', 'Your contact (optional)')}
      <div className="row">
        <button type="submit" className="primary" disabled={busy}>{busy ? 'Sending…' : 'Send request'}</button>
        {status && <span className={status.ok ? 'ok-text' : 'error-text'} role="status">{status.message}</span>}
      </div>
    </form>
  );
}

export function SettingsView() {
  const config = useProviders((s) => s.config);
  const providers = useProviders((s) => s.providers);
  const loadConfig = useProviders((s) => s.loadConfig);
  const theme = useUi((s) => s.theme);
  const toggleTheme = useUi((s) => s.toggleTheme);
  const setView = useUi((s) => s.setView);
  const { busy, run } = useConfigAction();
  const [optedOut, setOptedOutState] = useState(isOptedOut());

  useEffect(() => {
    void loadConfig();
  }, [loadConfig]);

  const disabled = new Set(config?.disabled_providers ?? []);
  const assistants = providers
    ? providers.map((p) => ({ id: p.id, name: p.name }))
    : DEFAULT_TOOLS.map((id) => ({ id, name: id }));

  return (
    <ViewFrame info={viewInfo('settings')}>
      <div className="settings">
        <section className="card">
          <h3>Appearance</h3>
          <div className="setting-row">
            <div className="setting-label">Theme</div>
            <button onClick={toggleTheme}>{theme === 'dark' ? 'Day mode' : 'Night mode'}</button>
          </div>
        </section>

        <section className="card">
          <h3>Credentials</h3>
          <SecretRow label="GitHub token" isSet={config?.github_token_set} placeholder="ghp_…"
            save={cmd.setGithubToken} clear={cmd.clearGithubToken} />
          <SecretRow label="Anthropic API key" isSet={config?.anthropic_key_set} placeholder="sk-ant-…"
            save={cmd.setAnthropicKey} clear={cmd.clearAnthropicKey} />
        </section>

        <section className="card">
          <h3>Assistants</h3>
          <p className="muted">Switched-off assistants are hidden from deployment and scans.</p>
          <ul className="check-list">
            {assistants.map((a) => (
              <li key={a.id}>
                <label>
                  <input type="checkbox" checked={!disabled.has(a.id)} disabled={busy || !config}
                    onChange={(e) => void run(() => cmd.setProviderEnabled(a.id, e.target.checked))} />
                  {a.name}
                </label>
              </li>
            ))}
          </ul>
        </section>

        <section className="card">
          <h3>Request support for a tool</h3>
          <SupportRequestForm />
        </section>

        <section className="card">
          <h3>Privacy</h3>
          <label className="setting-row">
            <span>
              <span className="setting-label">Send anonymous usage events</span>
              <span className="muted block">
                {ANALYTICS_KEY ? 'Only the app opening and tour progress are counted.' : 'This build sends no usage events.'}
              </span>
            </span>
            <input type="checkbox" checked={!optedOut} onChange={(e) => {
              setOptedOut(!e.target.checked);
              setOptedOutState(!e.target.checked);
            }} />
          </label>
        </section>

        <section className="card" data-testid="app-updates">
          <h3>Application updates</h3>
          <AppUpdatesState />
        </section>

        <section className="card">
          <h3>Help</h3>
          <div className="row">
            <button onClick={() => window.dispatchEvent(new Event(REPLAY_TOUR_EVENT))}>Replay the tour</button>
            <button onClick={() => void copyDiagnostics()}>Copy diagnostics</button>
            <button onClick={() => void emailReport()}>Email a report</button>
            <button className="link-button" onClick={() => setView('marketplace')}>Marketplace</button>
          </div>
        </section>
      </div>
    </ViewFrame>
  );
}
