// Keeps the library's checks in step with the list: lint for the whole library whenever the list
// changes, and the stored security scans of the first records shown, for their badges.
import { useEffect } from 'react';
import type { SkillMeta } from '../../ipc/types';
import { useLibraryChecks } from '../../stores/libraryChecks';

/** Stored scans are looked up for at most this many of the records shown. */
export const BADGE_LOOKUP_LIMIT = 60;

export function useLibraryChecksFor(skills: readonly SkillMeta[], loaded: boolean, shown: readonly SkillMeta[]) {
  const loadLint = useLibraryChecks((s) => s.loadLint);
  const loadScans = useLibraryChecks((s) => s.loadScans);
  useEffect(() => {
    if (loaded) void loadLint();
  }, [skills, loaded, loadLint]);
  const firstIds = shown.slice(0, BADGE_LOOKUP_LIMIT).map((s) => s.id).join('\n');
  useEffect(() => {
    if (firstIds) void loadScans(firstIds.split('\n'));
  }, [firstIds, loadScans]);
}
