// "Collect into the library" for one artifact found in an assistant's home folder: a short form
// for its name and description, then collect_artifact with the assistant as its platform and its
// kind as a tag (the core takes the record's kind from the first kind-like tag).
import { useState } from 'react';
import * as cmd from '../../ipc/commands';
import type { DetectedArtifact } from '../../ipc/portfolioTypes';
import { useCommand } from '../../lib/useCommand';
import { useSkills } from '../../stores/skills';
import { useUi } from '../../stores/ui';
import './system.css';

export function CollectArtifact({ artifact }: { artifact: DetectedArtifact }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState(artifact.name);
  const [description, setDescription] = useState('');
  const { busy, error, setError, run } = useCommand('inline');
  const [collected, setCollected] = useState(false);
  const reloadSkills = useSkills((s) => s.load);
  const toast = useUi((s) => s.toast);

  const collect = async () => {
    if (!name.trim()) {
      setError('A name is required');
      return;
    }
    await run(async () => {
      const skill = await cmd.collectArtifact(artifact.file_path, name.trim(), description.trim(),
        [artifact.provider], [artifact.artifact_type]);
      setCollected(true);
      setOpen(false);
      toast(`Collected ${skill.name} into the library`);
      void reloadSkills();
    });
  };

  if (collected) return <span className="tag fresh" data-testid="collected">in library</span>;
  if (!open) {
    return (
      <button type="button" className="link-button small" onClick={() => setOpen(true)}
        aria-label={`Collect ${artifact.name} into the library`}>Collect</button>
    );
  }
  return (
    <form className="collect-artifact row wrap small" aria-label={`Collect ${artifact.name}`}
      onSubmit={(e) => { e.preventDefault(); void collect(); }}>
      <input aria-label="Name" value={name} onChange={(e) => setName(e.target.value)} />
      <input aria-label="Description" placeholder="What it is for" value={description}
        onChange={(e) => setDescription(e.target.value)} />
      <button type="submit" className="primary" disabled={busy}>{busy ? 'Collecting…' : 'Collect into the library'}</button>
      <button type="button" className="link-button" onClick={() => { setOpen(false); setError(null); }}>Cancel</button>
      {error && <span className="error-text" role="alert">{error}</span>}
    </form>
  );
}
