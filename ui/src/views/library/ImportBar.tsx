// Ways into the library besides typing: every skill file of a folder, or one file from a URL.
import { useState } from 'react';
import * as cmd from '../../ipc/commands';
import { openDialog } from '../../ipc/platform';
import type { Skill } from '../../ipc/types';
import { skillFromText } from '../../lib/skillText';
import { useUi } from '../../stores/ui';

export function ImportBar({ onImported, onCreated }: { onImported(): void; onCreated(s: Skill): void }) {
  const toast = useUi((s) => s.toast);
  const [url, setUrl] = useState('');
  const [busy, setBusy] = useState(false);

  const fromFolder = async () => {
    setBusy(true);
    try {
      const path = await openDialog({ title: 'Select Skills Folder', directory: true });
      if (!path) return;
      const records = await cmd.importFromDirectory(path);
      toast(records.length === 0 ? 'No skill files found there' : `Imported ${records.length} record${records.length === 1 ? '' : 's'}`);
      onImported();
    } catch (e) {
      toast((e as Error).message, 'error');
    } finally {
      setBusy(false);
    }
  };

  const fromUrl = async () => {
    const address = url.trim();
    if (!address) return;
    setBusy(true);
    try {
      const text = await cmd.fetchUrlContent(address);
      const f = skillFromText(text, address);
      const created = await cmd.createSkill(f.name, f.description, f.body, f.platforms, f.triggers, f.tags, f.artifactType);
      setUrl('');
      toast(`Imported “${created.name}”`);
      onCreated(created);
    } catch (e) {
      toast((e as Error).message, 'error');
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="stack small">
      <div className="row">
        <button type="button" onClick={() => void fromFolder()} disabled={busy}>Import folder…</button>
      </div>
      <form className="row" onSubmit={(e) => { e.preventDefault(); void fromUrl(); }}>
        <input className="grow" type="url" placeholder="https://…/skill.md" aria-label="Import from URL" value={url}
          onChange={(e) => setUrl(e.target.value)} />
        <button type="submit" disabled={busy || !url.trim()}>Fetch</button>
      </form>
    </div>
  );
}
