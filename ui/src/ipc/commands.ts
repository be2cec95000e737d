// One thin wrapper per command of the core: the wrapper's parameters are the command's arguments in
// order, sent under the core's camelCase keys. Structured arguments keep the member names of their
// records. Nothing else happens here; callers decide what a failure means.
import type {
  BoilerplateRequest,
  BoilerplateResult,
  BoilerplateVariable,
  BootstrapConfig,
  BootstrapResult,
  DriftComparison,
  LiftItem,
  LiftPlan,
  LiftResult,
  LiftTarget,
  ReferenceFinding,
  StackPreset,
} from './liftTypes';
import { invoke } from './transport';
import type { Changelog, ChangelogFormat, CommitNode, TimelineFilter } from './gitTypes';
import type {
  AiContextAudit,
  ChecklistSnapshot,
  FixPreview,
  HealthReport,
  PortfolioAudit,
  ProviderCompatibility,
  RuleActivation,
} from './healthTypes';
import type {
  DiscoveredProject,
  OverlapPrompt,
  ProjectPromptRow,
  ProjectSessionsSummary,
  PromptCluster,
  SessionDriftHint,
  SessionIngestReport,
  SessionSkillRecommendation,
  SkillUsageStat,
} from './sessionTypes';
import type {
  AppConfigView,
  ApplyUpdateReport,
  CheckSweepReport,
  DetectedSkill,
  DiffResult,
  DriftCheckReport,
  DriftDiff,
  DriftEvent,
  DriftResolution,
  DriftSummary,
  LibraryStats,
  PendingUpdate,
  ProviderSpec,
  Skill,
  SkillMeta,
  SkillUpdate,
  SupportRequest,
  TriggerTestResult,
  UpdatePreview,
  VersionEntry,
} from './types';
import type {
  ArtifactContent,
  CollectBatchResult,
  CollectItem,
  CompilePreview,
  DeployDriftItem,
  DeploymentRecord,
  DeploymentSummary,
  DeployResult,
  DeployToPathResult,
  Project,
  ProjectStatus,
  SkillDeploymentMap,
  SyncReport,
} from './deployTypes';
import type {
  InventoryItem,
  LibraryConflict,
  LibrarySyncResult,
  LlmRootScanResult,
  PortfolioProject,
  ProjectScanResult,
  SyncPlan,
  TodoItem,
  V2Project,
} from './portfolioTypes';

type Id = string;

// ---- settings and support
export const clearAnthropicKey = () => invoke<AppConfigView>('clear_anthropic_key');
export const clearGithubToken = () => invoke<AppConfigView>('clear_github_token');
export const getAppConfig = () => invoke<AppConfigView>('get_app_config');
export const setAnthropicKey = (key: string) => invoke<AppConfigView>('set_anthropic_key', { key });
export const setGithubToken = (token: string) => invoke<AppConfigView>('set_github_token', { token });
export const setPromptSuggesterBackend = (backend: string) =>
  invoke<AppConfigView>('set_prompt_suggester_backend', { backend });
export const setProviderEnabled = (id: string, enabled: boolean) =>
  invoke<AppConfigView>('set_provider_enabled', { id, enabled });
export const setSessionAnalyzerEnabled = (enabled: boolean) =>
  invoke<AppConfigView>('set_session_analyzer_enabled', { enabled });
export const requestProviderSupport = (req: SupportRequest) => invoke<null>('request_provider_support', { req });
export const supportMailto = (req: SupportRequest) => invoke<string>('support_mailto', { req });

// ---- library records
export const createSkill = (
  name: string,
  description: string,
  body: string,
  platforms: string[],
  triggers: string[],
  tags: string[],
  artifactType: string | null,
) => invoke<Skill>('create_skill', { name, description, body, platforms, triggers, tags, artifactType });
export const deleteSkill = (id: Id) => invoke<null>('delete_skill', { id });
export const getSkill = (id: Id) => invoke<Skill>('get_skill', { id });
export const listSkills = () => invoke<SkillMeta[]>('list_skills');
export const listSkillsByType = (artifactType: string) => invoke<SkillMeta[]>('list_skills_by_type', { artifactType });
export const updateSkill = (id: Id, updates: SkillUpdate) => invoke<Skill>('update_skill', { id, updates });

// ---- versions, search, library folder, imports, trigger test, library sync
export const createCheckpoint = (skillId: Id, label: string) => invoke<VersionEntry>('create_checkpoint', { skillId, label });
export const getSkillHistory = (skillId: Id) => invoke<VersionEntry[]>('get_skill_history', { skillId });
export const getVersionDiff = (skillId: Id, v1: string, v2: string) =>
  invoke<DiffResult>('get_version_diff', { skillId, v1, v2 });
export const restoreVersion = (skillId: Id, versionId: string) =>
  invoke<Skill>('restore_version', { skillId, versionId });
export const searchSkills = (query: string) => invoke<SkillMeta[]>('search_skills', { query });
export const getLibraryPath = () => invoke<string>('get_library_path');
export const getLibraryStats = () => invoke<LibraryStats>('get_library_stats');
export const parseSkillFile = (path: string) => invoke<Skill>('parse_skill_file', { path });
export const saveSkillToDisk = (id: Id) => invoke<string>('save_skill_to_disk', { id });
export const syncSkillToOrigin = (id: Id) => invoke<string>('sync_skill_to_origin', { id });
export const fetchUrlContent = (url: string) => invoke<string>('fetch_url_content', { url });
export const importFromDirectory = (path: string) => invoke<SkillMeta[]>('import_from_directory', { path });
/** Asks a running import or folder-tree scan (by its command name) to stop; true when one was running. */
export const cancelLongTask = (task: string) => invoke<boolean>('cancel_long_task', { task });
export const testSkillTrigger = (skillId: Id, testMessage: string) =>
  invoke<TriggerTestResult>('test_skill_trigger', { skillId, testMessage });
export const detectLibraryConflicts = (itemIds: string[]) =>
  invoke<LibraryConflict[]>('detect_library_conflicts', { itemIds });
export const syncToLibrary = (plan: SyncPlan) => invoke<LibrarySyncResult>('sync_to_library', { plan });

// ---- providers, scanning, inventory
export const getProviders = () => invoke<ProviderSpec[]>('get_providers');
export const scanProject = (path: string) => invoke<ProjectScanResult>('scan_project', { path });
export const scanRootDirectory = (rootPath: string, maxDepth: number | null) =>
  invoke<ProjectScanResult[]>('scan_root_directory', { rootPath, maxDepth });
export const scanLlmUserRoots = () => invoke<LlmRootScanResult[]>('scan_llm_user_roots');
export const listInventory = (projectId: Id) => invoke<InventoryItem[]>('list_inventory', { projectId });
export const removeProjectInventory = (projectId: Id) => invoke<null>('remove_project_inventory', { projectId });
export const setInventoryInclusion = (itemId: Id, included: boolean) =>
  invoke<null>('set_inventory_inclusion', { itemId, included });
export const upsertInventoryFromScan = (projectId: Id, scanResult: ProjectScanResult) =>
  invoke<InventoryItem[]>('upsert_inventory_from_scan', { projectId, scanResult });

// ---- drift
export const startDriftWatcher = () => invoke<null>('start_drift_watcher');
export const stopDriftWatcher = () => invoke<null>('stop_drift_watcher');
export const getDriftDiff = (eventId: Id) => invoke<DriftDiff>('get_drift_diff', { eventId });
export const getDriftEvents = (projectId: Id | null = null, onlyUnresolved: boolean | null = null) =>
  invoke<DriftEvent[]>('get_drift_events', { projectId, onlyUnresolved });
export const getDriftSummary = () => invoke<DriftSummary[]>('get_drift_summary');
export const markDriftResolved = (eventId: Id, resolution: DriftResolution) =>
  invoke<null>('mark_drift_resolved', { eventId, resolution });
export const refreshDriftForProject = (projectId: Id) =>
  invoke<DriftEvent[]>('refresh_drift_for_project', { projectId });
export const checkDriftForProject = (projectId: Id) =>
  invoke<DriftCheckReport>('check_drift_for_project', { projectId });

// ---- registered projects and deployment
export const addProject = (name: string, path: string, platform: string) =>
  invoke<Project>('add_project', { name, path, platform });
export const deployAll = (projectId: Id) => invoke<DeployResult[]>('deploy_all', { projectId });
export const deploySkill = (skillId: Id, projectId: Id) => invoke<DeployResult>('deploy_skill', { skillId, projectId });
export const getProjectStatus = (id: Id) => invoke<ProjectStatus>('get_project_status', { id });
export const listProjects = () => invoke<Project[]>('list_projects');
export const removeProject = (id: Id) => invoke<null>('remove_project', { id });
export const syncAllProjects = () => invoke<SyncReport>('sync_all_projects');
export const getDeployDrift = (projectPath: string) => invoke<DeployDriftItem[]>('get_deploy_drift', { projectPath });
export const getProjectDeploymentHistory = (projectPath: string) =>
  invoke<DeploymentRecord[]>('get_project_deployment_history', { projectPath });
export const getSkillDeploymentMap = (skillId: Id) => invoke<SkillDeploymentMap>('get_skill_deployment_map', { skillId });
export const listDeploymentSummaries = () => invoke<DeploymentSummary[]>('list_deployment_summaries');

// ---- project artifacts, lift and shift
export const collectArtifact = (filePath: string, name: string, description: string, platforms: string[], tags: string[]) =>
  invoke<Skill>('collect_artifact', { filePath, name, description, platforms, tags });
export const collectArtifacts = (items: CollectItem[]) => invoke<CollectBatchResult<Skill>>('collect_artifacts', { items });
export const compileSkillPreview = (skillId: Id, platform: string) =>
  invoke<CompilePreview>('compile_skill_preview', { skillId, platform });
export const copyArtifact = (sourcePath: string, targetProjectPath: string, targetProvider: string) =>
  invoke<DeployToPathResult>('copy_artifact', { sourcePath, targetProjectPath, targetProvider });
export const deploySkillToPath = (skillId: Id, projectPath: string, platform: string) =>
  invoke<DeployToPathResult>('deploy_skill_to_path', { skillId, projectPath, platform });
export const listProjectArtifacts = (projectPath: string) => invoke<ArtifactContent[]>('list_project_artifacts', { projectPath });
export const readArtifactContent = (filePath: string) => invoke<ArtifactContent>('read_artifact_content', { filePath });
export const writeArtifactContent = (filePath: string, content: string) =>
  invoke<null>('write_artifact_content', { filePath, content });
export const applyLift = (items: LiftItem[], destProjectPath: string) =>
  invoke<LiftResult>('apply_lift', { items, destProjectPath });
export const planLiftTargets = (relPaths: string[], destProjectPath: string) =>
  invoke<LiftTarget[]>('plan_lift_targets', { relPaths, destProjectPath });
export const collectSourceArtifacts = (sourcePath: string) => invoke<ArtifactContent[]>('collect_source_artifacts', { sourcePath });
export const compareProjects = (projectIds: string[] | null = null) => invoke<DriftComparison>('compare_projects', { projectIds });
export const llmPlanLift = (artifacts: ArtifactContent[], sourceName: string, sourcePath: string, destName: string, destPath: string) =>
  invoke<LiftPlan>('llm_plan_lift', { artifacts, sourceName, sourcePath, destName, destPath });
export const scanArtifactReferences = (
  artifacts: ArtifactContent[],
  sourceName: string,
  sourcePath: string,
  destName: string,
  destPath: string,
) => invoke<ReferenceFinding[]>('scan_artifact_references', { artifacts, sourceName, sourcePath, destName, destPath });

// ---- portfolio projects and todos, boilerplates, bootstrap
export const addTodo = (projectId: Id, title: string, priority: number | null) =>
  invoke<TodoItem>('add_todo', { projectId, title, priority });
export const deleteTodo = (id: Id) => invoke<boolean>('delete_todo', { id });
export const deleteV2Project = (id: Id) => invoke<boolean>('delete_v2_project', { id });
export const getPortfolio = () => invoke<PortfolioProject[]>('get_portfolio');
export const listTodos = (projectId: Id) => invoke<TodoItem[]>('list_todos', { projectId });
export const listV2Projects = () => invoke<V2Project[]>('list_v2_projects');
export const saveScannedProject = (
  name: string,
  path: string,
  hasGit: boolean,
  providersJson: string,
  totalArtifacts: number,
  healthScore: number | null,
) => invoke<string>('save_scanned_project', { name, path, hasGit, providersJson, totalArtifacts, healthScore });
export const toggleTodo = (id: Id) => invoke<boolean>('toggle_todo', { id });
export const updateProjectHealth = (path: string, score: number) => invoke<null>('update_project_health', { path, score });
export const updateTodo = (id: Id, title: string) => invoke<null>('update_todo', { id, title });
export const createProjectFromBoilerplate = (req: BoilerplateRequest) => invoke<BoilerplateResult>('create_project_from_boilerplate', { req });
export const detectBoilerplateVariables = (boilerplatePath: string) =>
  invoke<BoilerplateVariable[]>('detect_boilerplate_variables', { boilerplatePath });
export const bootstrapProject = (config: BootstrapConfig) => invoke<BootstrapResult>('bootstrap_project', { config });
export const getStackPresetsCmd = () => invoke<StackPreset[]>('get_stack_presets_cmd');

// ---- health and audits
export const checkProjectHealth = (projectPath: string) => invoke<HealthReport>('check_project_health', { projectPath });
export const applyHealthFix = (projectPath: string, ruleId: string) =>
  invoke<string>('apply_health_fix', { projectPath, ruleId });
export const previewHealthFix = (projectPath: string, ruleId: string) =>
  invoke<FixPreview>('preview_health_fix', { projectPath, ruleId });
export const dismissCheck = (projectPath: string, ruleId: string) => invoke<null>('dismiss_check', { projectPath, ruleId });
export const getProjectChecklist = (projectPath: string) =>
  invoke<ChecklistSnapshot>('get_project_checklist', { projectPath });
export const snoozeCheck = (projectPath: string, ruleId: string, durationHours: number) =>
  invoke<null>('snooze_check', { projectPath, ruleId, durationHours });
export const undoCheckAction = (projectPath: string, ruleId: string) =>
  invoke<null>('undo_check_action', { projectPath, ruleId });
export const auditPortfolio = () => invoke<PortfolioAudit>('audit_portfolio');
export const auditProjectContext = (projectPath: string) =>
  invoke<AiContextAudit>('audit_project_context', { projectPath });
export const checkProviderCompatibility = (projectPath: string) =>
  invoke<ProviderCompatibility[]>('check_provider_compatibility', { projectPath });
export const simulateRuleActivation = (projectPath: string) =>
  invoke<RuleActivation[]>('simulate_rule_activation', { projectPath });
export const lintAll = () => invoke<unknown>('lint_all');
export const lintSkill = (id: Id) => invoke<unknown>('lint_skill', { id });
export const auditSystemSetup = () => invoke<unknown>('audit_system_setup');
export const getSecurityScan = (skillId: Id) => invoke<unknown>('get_security_scan', { skillId });
export const scanSkillSecurity = (skillId: Id) => invoke<unknown>('scan_skill_security', { skillId });

// ---- GitHub import and upstream updates
export const importFromGithub = (url: string) => invoke<DetectedSkill[]>('import_from_github', { url });
export const importSelectedSkills = (skills: DetectedSkill[], sourceUrl: string) =>
  invoke<SkillMeta[]>('import_selected_skills', { skills, sourceUrl });
export const listGithubSkillIds = () => invoke<string[]>('list_github_skill_ids');
export const checkAllForUpdates = () => invoke<CheckSweepReport>('check_all_for_updates');
export const checkSkillForUpdates = (skillId: Id) => invoke<boolean>('check_skill_for_updates', { skillId });
export const applyUpdate = (skillId: Id, updateInventory: boolean, projectIds: string[], includePinned: boolean) =>
  invoke<ApplyUpdateReport>('apply_update', {
    skillId,
    updateInventory,
    projectIds,
    includePinned,
  });
export const dismissUpdate = (skillId: Id) => invoke<null>('dismiss_update', { skillId });
export const getUpdatePreview = (skillId: Id) => invoke<UpdatePreview>('get_update_preview', { skillId });
export const listPendingUpdates = () => invoke<PendingUpdate[]>('list_pending_updates');

// ---- git history
export const getGitAuthors = (projectPath: string) => invoke<string[]>('get_git_authors', { projectPath });
export const getGitBranches = (projectPath: string) => invoke<string[]>('get_git_branches', { projectPath });
export const getGitTimeline = (projectPath: string, filter: TimelineFilter | null, limit: number | null) =>
  invoke<CommitNode[]>('get_git_timeline', { projectPath, filter, limit });
export const exportChangelog = (changelog: Changelog, format: ChangelogFormat) =>
  invoke<string>('export_changelog', { changelog, format });
export const generateChangelog = (commitHashes: string[], commits: CommitNode[], version: string) =>
  invoke<Changelog>('generate_changelog', { commitHashes, commits, version });
export const suggestVersion = (commits: CommitNode[], currentVersion: string) =>
  invoke<string>('suggest_version', { commits, currentVersion });

// ---- session analytics
export const ingestSessionData = () => invoke<SessionIngestReport>('ingest_session_data');
export const listPromptClusters = (minOccurrences: number) => invoke<PromptCluster[]>('list_prompt_clusters', { minOccurrences });
export const reclusterPrompts = (minOccurrences: number) => invoke<PromptCluster[]>('recluster_prompts', { minOccurrences });
export const getProjectCrossToolOverlap = (projectPath: string) =>
  invoke<OverlapPrompt[]>('get_project_cross_tool_overlap', { projectPath });
export const getProjectRecentPrompts = (projectPath: string, limit: number) =>
  invoke<ProjectPromptRow[]>('get_project_recent_prompts', { projectPath, limit });
export const getProjectSessionsSummary = (projectPath: string) =>
  invoke<ProjectSessionsSummary>('get_project_sessions_summary', { projectPath });
export const getSkillUsageStats = () => invoke<SkillUsageStat[]>('get_skill_usage_stats');
export const listSessionProjects = () => invoke<DiscoveredProject[]>('list_session_projects');
export const acknowledgeSessionDrift = (skillId: Id, projectPath: string, filePath: string) =>
  invoke<null>('acknowledge_session_drift', { skillId, projectPath, filePath });
/** `skillFiles` maps each installed skill's id to the path of its file. */
export const getSessionDriftHints = (skillFiles: Record<string, string>) =>
  invoke<SessionDriftHint[]>('get_session_drift_hints', { skillFiles });
export const getSessionSkillRecommendations = (projectPath: string, minOccurrences: number) =>
  invoke<SessionSkillRecommendation[]>('get_session_skill_recommendations', { projectPath, minOccurrences });
