// Records of the git history commands: classified commits, the timeline filter and changelogs.
export const COMMIT_TYPES = [
  'feat', 'fix', 'breaking', 'chore', 'docs', 'refactor', 'test', 'style', 'perf', 'ci', 'build', 'other',
] as const;
export type CommitType = (typeof COMMIT_TYPES)[number];

export interface CommitNode {
  hash: string;
  short_hash: string;
  message: string;
  body: string | null;
  author_name: string;
  author_email: string;
  date: string;
  commit_type: CommitType;
  scope: string | null;
  is_breaking: boolean;
  branch: string | null;
  refs: string[];
}

export interface TimelineFilter {
  date_from?: string;
  date_to?: string;
  authors?: string[];
  commit_types?: CommitType[];
  search?: string;
  branch?: string;
}

export interface ChangelogEntry {
  commit_hash: string;
  message: string;
  commit_type: CommitType;
  scope: string | null;
  author: string;
  date: string;
}

export interface ChangelogGroup {
  commit_type: CommitType;
  label: string;
  entries: ChangelogEntry[];
}

export interface Changelog {
  version: string;
  date: string;
  groups: ChangelogGroup[];
}

export type ChangelogFormat = 'markdown' | 'html' | 'github_release' | 'in_app_timeline';
