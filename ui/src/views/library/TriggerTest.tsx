// Asks the model whether a record would activate for a sample message (needs the user's API key).
import { useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { TriggerTestResult } from '../../ipc/types';
import { useCommand } from '../../lib/useCommand';
import { CoreError } from '../../components/CoreError';

export function TriggerTest({ skillId }: { skillId: string }) {
  const [message, setMessage] = useState('');
  const [result, setResult] = useState<TriggerTestResult | null>(null);
  const { busy, error, run: runCommand } = useCommand('inline');

  const run = async () => {
    setResult(null);
    await runCommand(async () => setResult(await cmd.testSkillTrigger(skillId, message)));
  };

  return (
    <form className="stack" aria-label="Trigger test" onSubmit={(e) => { e.preventDefault(); void run(); }}>
      <label className="field"><span>Sample user message</span>
        <textarea rows={3} value={message} onChange={(e) => setMessage(e.target.value)} /></label>
      <div className="row">
        <button type="submit" className="primary" disabled={busy}>{busy ? 'Asking…' : 'Test trigger'}</button>
      </div>
      {error && <CoreError text={error} />}
      {result && (
        <div className="stack" data-testid="trigger-result">
          <div className="row">
            <span className={`tag ${result.would_trigger ? 'fresh' : 'stale'}`}>
              {result.would_trigger ? 'Would activate' : 'Would not activate'}
            </span>
            <span className="muted small">confidence {result.confidence} · {result.model}</span>
          </div>
          {result.reasoning && <p>{result.reasoning}</p>}
          {result.matched_triggers.length > 0 && (
            <div className="row wrap small">matched: {result.matched_triggers.map((t) => <span key={t} className="tag">{t}</span>)}</div>
          )}
        </div>
      )}
    </form>
  );
}
