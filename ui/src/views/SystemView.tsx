// System: the assistants' own folders in the home folder and the artifact files found there.
import { useCallback, useEffect, useState } from 'react';
import * as cmd from '../ipc/commands';
import type { ArtifactContent } from '../ipc/deployTypes';
import type { DetectedArtifact, LlmRootScanResult } from '../ipc/portfolioTypes';
import { groupRootsByAssistant } from '../lib/portfolio';
import { useCommand } from '../lib/useCommand';
import { viewInfo } from '../lib/views';
import { ViewFrame } from './ViewFrame';
import { CollectArtifact } from '../components/system/CollectArtifact';

/** A root's artifacts by kind, kinds in order of first appearance. */
function byKind(artifacts: readonly DetectedArtifact[]): [string, DetectedArtifact[]][] {
  const kinds = new Map<string, DetectedArtifact[]>();
  for (const a of artifacts) {
    const list = kinds.get(a.artifact_type);
    if (list) list.push(a);
    else kinds.set(a.artifact_type, [a]);
  }
  return [...kinds];
}

function relativeTo(root: string, path: string): string {
  const prefix = root.endsWith('/') ? root : `${root}/`;
  return path.startsWith(prefix) ? path.slice(prefix.length) : path;
}

export function SystemView() {
  const [results, setResults] = useState<LlmRootScanResult[] | null>(null);
  const { busy, error, run } = useCommand('inline');
  const scan = useCallback(() => run(async () => setResults(await cmd.scanLlmUserRoots())), [run]);
  useEffect(() => {
    void scan();
  }, [scan]);
  const [reading, setReading] = useState<ArtifactContent | { path: string; error: string } | null>(null);
  const read = async (path: string) => {
    try {
      setReading(await cmd.readArtifactContent(path));
    } catch (e) {
      setReading({ path, error: (e as Error).message });
    }
  };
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
      {reading && (
        <section className="card stack" data-testid="system-file" aria-label="File">
          <div className="row">
            <code className="small grow">{reading.path}</code>
            <button type="button" onClick={() => setReading(null)}>Close</button>
          </div>
          {'error' in reading ? (
            <p className="error-text" role="alert">{reading.error}</p>
          ) : reading.content_too_large ? (
            <p className="muted">This file is larger than 256 KiB and is not shown.</p>
          ) : (
            <pre className="small system-text">{reading.content}</pre>
          )}
        </section>
      )}
      {results && groups.length === 0 && <p className="muted">No assistant folders found in your home folder.</p>}
      <div className="stack">
        {groups.map((g) => (
          <section key={g.providerId} className="card" data-testid="assistant-group" data-provider={g.providerId}>
            <h3>{g.providerName} <span className="muted small">· {g.artifactCount} artifact{g.artifactCount === 1 ? '' : 's'}</span></h3>
            {g.roots.map((r) => (
              <div key={r.root_path} className="stack">
                <code className="small muted">{r.root_path}</code>
                {r.artifacts.length === 0 && <p className="muted small">no artifact files</p>}
                {byKind(r.artifacts).map(([kind, list]) => (
                  <details key={kind} className="system-kind" open={list.length <= 12} data-kind={kind}>
                    <summary>{kind} <span className="muted small">· {list.length}</span></summary>
                    <ul className="plain-list">
                      {list.map((a) => (
                        <li key={a.file_path} className="row" data-file={a.file_path}>
                          <button type="button" className="link-button" onClick={() => void read(a.file_path)}
                            aria-label={`Read ${relativeTo(r.root_path, a.file_path)}`}>{a.name}</button>
                          <code className="small muted grow system-path">{relativeTo(r.root_path, a.file_path)}</code>
                          <CollectArtifact artifact={a} />
                        </li>
                      ))}
                    </ul>
                  </details>
                ))}
              </div>
            ))}
          </section>
        ))}
      </div>
    </ViewFrame>
  );
}
