import { describe, expect, it } from 'vitest';
import { deploymentRows } from './deploymentRows';

const entry = (project_path: string, platform: string, action: string, created_at: string) => ({
  project_path, project_name: '', platform, version: '1.0.0', action, created_at, id: 's',
});

describe('deployment rows', () => {
  it('gives one row per folder with every assistant that wrote there, newest state first', () => {
    const rows = deploymentRows({
      deployments: [
        entry('/w/shop', 'codex', 'deploy', '2026-01-04'),
        entry('/w/shop', 'codex', 'deploy', '2026-01-03'),
        entry('/w/blog', 'claude', 'deploy', '2026-01-02'),
        entry('/w/shop', 'opencode', 'deploy', '2026-01-02'),
        entry('/w/shop', 'codex', 'deploy', '2026-01-01'),
      ],
    });
    expect(rows.map((r) => [r.projectPath, r.platforms, r.entries, r.createdAt])).toEqual([
      ['/w/shop', ['codex', 'opencode'], 4, '2026-01-04'],
      ['/w/blog', ['claude'], 1, '2026-01-02'],
    ]);
  });
});
