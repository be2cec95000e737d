// Ways into the library besides typing: every skill file of a folder, or one file from a URL.
import { useEffect, useState } from 'react';
import * as cmd from '../../ipc/commands';
import { listen } from '../../ipc/transport';
import { pickFolder } from '../../components/FolderPrompt';
import type { Skill } from '../../ipc/types';
import { skillFromText } from '../../lib/skillText';
import { errorText, useCommand } from '../../lib/useCommand';
import { useUi } from '../../stores/ui';

const IMPORT_TASK = 'import_from_directory';

/** How far a running folder import is, from its progress events, with a way to stop it. */
function ImportProgress() {
  const [done, setDone] = useState(0);
  const [current, setCurrent] = useState('');
  useEffect(
    () =>
      listen('long-task:progress', (payload) => {
        const p = payload as { task?: string; done?: number; current?: string; finished?: boolean };
        if (p.task !== IMPORT_TASK || p.finished) return;
        setDone(p.done ?? 0);
        setCurrent(p.current ?? '');
      }),
    [],
  );
  return (
    <div className="row import-progress" data-testid="import-progress" role="status">
      <span className="muted small grow" title={current}>
        Reading the folder… {done > 0 ? `${done} entries so far` : ''}
      </span>
      <button type="button" onClick={() => void cmd.cancelLongTask(IMPORT_TASK).catch(() => {})}>Cancel</button>
    </div>
  );
}

export function ImportBar({ onImported, onCreated }: { onImported(): void; onCreated(s: Skill): void }) {
  const toast = useUi((s) => s.toast);
  const [url, setUrl] = useState('');
  const { busy, run } = useCommand();
  const [importing, setImporting] = useState(false);

  const fromFolder = () =>
    run(
      async () => {
        const path = await pickFolder('Select Skills Folder');
        if (!path) return;
        setImporting(true);
        const records = await cmd.importFromDirectory(path);
        toast(records.length === 0 ? 'No skill files found there' : `Imported ${records.length} record${records.length === 1 ? '' : 's'}`);
        onImported();
      },
      {
        onError: (e) => {
          const text = errorText(e);
          if (text === `${IMPORT_TASK} cancelled`) toast('Import cancelled; nothing was added');
          else toast(text, 'error');
        },
        settle: () => setImporting(false),
      },
    );

  const fromUrl = async () => {
    const address = url.trim();
    if (!address) return;
    await run(async () => {
      const text = await cmd.fetchUrlContent(address);
      const f = skillFromText(text, address);
      const created = await cmd.createSkill(f.name, f.description, f.body, f.platforms, f.triggers, f.tags, f.artifactType);
      setUrl('');
      toast(`Imported “${created.name}”`);
      onCreated(created);
    });
  };

  return (
    <div className="stack small">
      <div className="row">
        <button type="button" onClick={() => void fromFolder()} disabled={busy}>Import folder…</button>
      </div>
      {importing && <ImportProgress />}
      <form className="row" onSubmit={(e) => { e.preventDefault(); void fromUrl(); }}>
        <input className="grow" type="url" placeholder="https://…/skill.md" aria-label="Import from URL" value={url}
          onChange={(e) => setUrl(e.target.value)} />
        <button type="submit" disabled={busy || !url.trim()}>Fetch</button>
      </form>
    </div>
  );
}
