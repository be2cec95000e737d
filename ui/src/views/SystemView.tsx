// System: the assistants' own folders in the home folder and the artifact files found there.
import { useCallback, useEffect, useState } from 'react';
import * as cmd from '../ipc/commands';
import type { LlmRootScanResult } from '../ipc/portfolioTypes';
import { groupRootsByAssistant } from '../lib/portfolio';
import { viewInfo } from '../lib/views';
import { ViewFrame } from './ViewFrame';
import { CollectArtifact } from '../components/system/CollectArtifact';

export function SystemView() {
  const [results, setResults] = useState<LlmRootScanResult[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const scan = useCallback(async () => {
    setBusy(true);
    setError(null);
    try {
      setResults(await cmd.scanLlmUserRoots());
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setBusy(false);
    }
  }, []);
  useEffect(() => {
    void scan();
  }, [scan]);
  const groups = results ? groupRootsByAssistant(results) : [];
  return (
    <ViewFrame info={viewInfo('system')}>
      <div className="row">
        <span className="muted grow">
          {results ? `${groups.length} assistant${groups.length === 1 ? '' : 's'} with user folders` : busy ? 'Scanning…' : ''}
        </span>
        <button onClick={() => void scan()} disabled={busy}>{busy ? 'Scanning…' : 'Rescan'}</button>
      </div>
      {error && <p className="error-text" role="alert">{error}</p>}
      {results && groups.length === 0 && <p className="muted">No assistant folders found in your home folder.</p>}
      <div className="stack">
        {groups.map((g) => (
          <section key={g.providerId} className="card" data-testid="assistant-group" data-provider={g.providerId}>
            <h3>{g.providerName} <span className="muted small">· {g.artifactCount} artifact{g.artifactCount === 1 ? '' : 's'}</span></h3>
            {g.roots.map((r) => (
              <div key={r.root_path} className="stack">
                <code className="small muted">{r.root_path}</code>
                <ul className="plain-list">
                  {r.artifacts.map((a) => (
                    <li key={a.file_path} className="row" data-file={a.file_path}>
                      <span className="grow">{a.name}</span>
                      <span className="tag">{a.artifact_type}</span>
                      <CollectArtifact artifact={a} />
                    </li>
                  ))}
                  {r.artifacts.length === 0 && <li className="muted small">no artifact files</li>}
                </ul>
              </div>
            ))}
          </section>
        ))}
      </div>
    </ViewFrame>
  );
}
