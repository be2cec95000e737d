// For a record imported from GitHub: where it came from, and a check for an upstream update.
import * as cmd from '../../ipc/commands';
import { errorText, useCommand } from '../../lib/useCommand';
import { useUi } from '../../stores/ui';
import { useUpdates } from '../../stores/updates';

const checkFailed = (e: unknown) => `Update check failed: ${errorText(e)}`;

export function GitHubOrigin({ skillId, sourceUrl }: { skillId: string; sourceUrl: string | null }) {
  const toast = useUi((s) => s.toast);
  const setUpdatesPanelOpen = useUi((s) => s.setUpdatesPanelOpen);
  const pending = useUpdates((s) => s.pending.some((u) => u.skill_id === skillId));
  const refresh = useUpdates((s) => s.refresh);
  const review = useUpdates((s) => s.review);
  const { busy, run } = useCommand('toast', checkFailed);

  const open = () => {
    review(skillId);
    setUpdatesPanelOpen(true);
  };

  const check = () =>
    run(async () => {
      const waiting = await cmd.checkSkillForUpdates(skillId);
      await refresh();
      if (waiting) {
        toast('An update from GitHub is waiting');
      } else {
        toast('Up to date with GitHub');
      }
    });

  return (
    <div className="row small" data-testid="github-origin">
      <span className="muted">From GitHub{sourceUrl ? ':' : ''}</span>
      {sourceUrl && <code className="grow" title={sourceUrl} style={{ overflow: 'hidden', textOverflow: 'ellipsis' }}>{sourceUrl}</code>}
      <button type="button" onClick={() => void check()} disabled={busy}>{busy ? 'Checking…' : 'Check for updates'}</button>
      {pending && <button type="button" className="pill accent" onClick={open}>Review update</button>}
    </div>
  );
}
