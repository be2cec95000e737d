// Every wrapper must call its command with exactly the argument keys the core decodes, in parameter
// order. The table below is the core's command table, kept here as data.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn(async (..._args: unknown[]) => null);
vi.mock('./transport', () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

const cmd = (await import('./commands')) as Record<string, (...args: unknown[]) => Promise<unknown>>;

// [command, argument keys, keys that may be sent as null]
const TABLE: Array<[string, string[], string[]?]> = [
  ['clear_anthropic_key', []],
  ['clear_github_token', []],
  ['get_app_config', []],
  ['set_anthropic_key', ['key']],
  ['set_github_token', ['token']],
  ['set_prompt_suggester_backend', ['backend']],
  ['set_provider_enabled', ['id', 'enabled']],
  ['set_session_analyzer_enabled', ['enabled']],
  ['request_provider_support', ['req']],
  ['support_mailto', ['req']],
  ['create_skill', ['name', 'description', 'body', 'platforms', 'triggers', 'tags', 'artifactType']],
  ['delete_skill', ['id']],
  ['get_skill', ['id']],
  ['list_skills', []],
  ['list_skills_by_type', ['artifactType']],
  ['update_skill', ['id', 'updates']],
  ['create_checkpoint', ['skillId', 'label']],
  ['get_skill_history', ['skillId']],
  ['get_version_diff', ['skillId', 'v1', 'v2']],
  ['restore_version', ['skillId', 'versionId']],
  ['search_skills', ['query']],
  ['get_library_path', []],
  ['get_library_stats', []],
  ['parse_skill_file', ['path']],
  ['save_skill_to_disk', ['id']],
  ['sync_skill_to_origin', ['id']],
  ['fetch_url_content', ['url']],
  ['import_from_directory', ['path']],
  ['cancel_long_task', ['task']],
  ['test_skill_trigger', ['skillId', 'testMessage']],
  ['detect_library_conflicts', ['itemIds']],
  ['sync_to_library', ['plan']],
  ['get_providers', []],
  ['scan_project', ['path']],
  ['scan_root_directory', ['rootPath', 'maxDepth']],
  ['scan_llm_user_roots', []],
  ['list_inventory', ['projectId']],
  ['remove_project_inventory', ['projectId']],
  ['set_inventory_inclusion', ['itemId', 'included']],
  ['upsert_inventory_from_scan', ['projectId', 'scanResult']],
  ['start_drift_watcher', []],
  ['stop_drift_watcher', []],
  ['get_drift_diff', ['eventId']],
  ['get_drift_events', ['projectId', 'onlyUnresolved'], ['projectId', 'onlyUnresolved']],
  ['get_drift_summary', []],
  ['mark_drift_resolved', ['eventId', 'resolution']],
  ['refresh_drift_for_project', ['projectId']],
  ['add_project', ['name', 'path', 'platform']],
  ['deploy_all', ['projectId']],
  ['deploy_skill', ['skillId', 'projectId']],
  ['get_project_status', ['id']],
  ['list_projects', []],
  ['remove_project', ['id']],
  ['sync_all_projects', []],
  ['get_deploy_drift', ['projectPath']],
  ['get_project_deployment_history', ['projectPath']],
  ['get_skill_deployment_map', ['skillId']],
  ['list_deployment_summaries', []],
  ['collect_artifact', ['filePath', 'name', 'description', 'platforms', 'tags']],
  ['collect_artifacts', ['items']],
  ['compile_skill_preview', ['skillId', 'platform']],
  ['copy_artifact', ['sourcePath', 'targetProjectPath', 'targetProvider']],
  ['deploy_skill_to_path', ['skillId', 'projectPath', 'platform']],
  ['list_project_artifacts', ['projectPath']],
  ['read_artifact_content', ['filePath']],
  ['write_artifact_content', ['filePath', 'content']],
  ['apply_lift', ['items', 'destProjectPath']],
  ['collect_source_artifacts', ['sourcePath']],
  ['compare_projects', ['projectIds'], ['projectIds']],
  ['llm_plan_lift', ['artifacts', 'sourceName', 'sourcePath', 'destName', 'destPath']],
  ['scan_artifact_references', ['artifacts', 'sourceName', 'sourcePath', 'destName', 'destPath']],
  ['add_todo', ['projectId', 'title', 'priority']],
  ['delete_todo', ['id']],
  ['delete_v2_project', ['id']],
  ['get_portfolio', []],
  ['list_todos', ['projectId']],
  ['list_v2_projects', []],
  ['save_scanned_project', ['name', 'path', 'hasGit', 'providersJson', 'totalArtifacts', 'healthScore']],
  ['toggle_todo', ['id']],
  ['update_project_health', ['path', 'score']],
  ['update_todo', ['id', 'title']],
  ['create_project_from_boilerplate', ['req']],
  ['detect_boilerplate_variables', ['boilerplatePath']],
  ['bootstrap_project', ['config']],
  ['get_stack_presets_cmd', []],
  ['check_project_health', ['projectPath']],
  ['apply_health_fix', ['projectPath', 'ruleId']],
  ['preview_health_fix', ['projectPath', 'ruleId']],
  ['dismiss_check', ['projectPath', 'ruleId']],
  ['get_project_checklist', ['projectPath']],
  ['snooze_check', ['projectPath', 'ruleId', 'durationHours']],
  ['undo_check_action', ['projectPath', 'ruleId']],
  ['audit_portfolio', []],
  ['audit_project_context', ['projectPath']],
  ['check_provider_compatibility', ['projectPath']],
  ['simulate_rule_activation', ['projectPath']],
  ['lint_all', []],
  ['lint_skill', ['id']],
  ['audit_system_setup', []],
  ['get_security_scan', ['skillId']],
  ['scan_skill_security', ['skillId']],
  ['import_from_github', ['url']],
  ['import_selected_skills', ['skills', 'sourceUrl']],
  ['list_github_skill_ids', []],
  ['check_all_for_updates', []],
  ['check_skill_for_updates', ['skillId']],
  ['apply_update', ['skillId', 'updateInventory', 'projectIds', 'includePinned']],
  ['dismiss_update', ['skillId']],
  ['get_update_preview', ['skillId']],
  ['list_pending_updates', []],
  ['get_git_authors', ['projectPath']],
  ['get_git_branches', ['projectPath']],
  ['get_git_timeline', ['projectPath', 'filter', 'limit']],
  ['export_changelog', ['changelog', 'format']],
  ['generate_changelog', ['commitHashes', 'commits', 'version']],
  ['suggest_version', ['commits', 'currentVersion']],
  ['ingest_session_data', []],
  ['list_prompt_clusters', ['minOccurrences']],
  ['recluster_prompts', ['minOccurrences']],
  ['get_project_cross_tool_overlap', ['projectPath']],
  ['get_project_recent_prompts', ['projectPath', 'limit']],
  ['get_project_sessions_summary', ['projectPath']],
  ['get_skill_usage_stats', []],
  ['list_session_projects', []],
  ['acknowledge_session_drift', ['skillId', 'projectPath', 'filePath']],
  ['get_session_drift_hints', ['skillFiles']],
  ['get_session_skill_recommendations', ['projectPath', 'minOccurrences']],
];

const camel = (name: string) => name.replace(/_([a-z0-9])/g, (_m, c: string) => c.toUpperCase());

describe('command wrappers', () => {
  beforeEach(() => invoke.mockClear());

  it('cover the whole command table with one wrapper each and nothing else', () => {
    expect(TABLE).toHaveLength(127);
    expect(new Set(TABLE.map(([name]) => name)).size).toBe(127);
    const wrappers = Object.keys(cmd).filter((k) => typeof cmd[k] === 'function').sort();
    expect(wrappers).toEqual(TABLE.map(([name]) => camel(name)).sort());
  });

  it.each(TABLE)('%s sends exactly its keys, in parameter order', async (name, keys) => {
    const fn = cmd[camel(name)];
    // A distinct value per parameter shows that each one lands under its own key.
    const values = keys.map((key, i) => ({ sentinel: `${key}-${i}` }));
    await fn(...values);
    expect(invoke).toHaveBeenCalledTimes(1);
    const [command, args] = invoke.mock.calls[0] as [string, Record<string, unknown> | undefined];
    expect(command).toBe(name);
    const sent = args ?? {};
    expect(Object.keys(sent)).toEqual(keys);
    keys.forEach((key, i) => expect(sent[key]).toBe(values[i]));
  });

  it.each(TABLE.filter(([, , nullable]) => nullable))('%s sends null for keys left out', async (name, keys, nullable) => {
    await cmd[camel(name)]();
    const [, args] = invoke.mock.calls[0] as [string, Record<string, unknown>];
    expect(Object.keys(args)).toEqual(keys);
    for (const key of nullable!) expect(args[key]).toBeNull();
  });
});
