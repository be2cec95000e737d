#include "db/migrations.h"

#include <fmt/format.h>

#include "util/log.h"
#include "util/time.h"

namespace dm::db {
namespace {

constexpr std::string_view kSchemaVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at TEXT NOT "
    "NULL);";

constexpr std::string_view kInitialSchema = R"SQL(
CREATE TABLE IF NOT EXISTS skills (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL, version TEXT NOT NULL, triggers TEXT NOT NULL, platforms TEXT NOT NULL, depends TEXT NOT NULL, tags TEXT NOT NULL, author TEXT NOT NULL, license TEXT NOT NULL, source_url TEXT, body TEXT NOT NULL, raw_content TEXT NOT NULL, file_path TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL, platform TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS project_skills (project_id TEXT NOT NULL, skill_id TEXT NOT NULL, version TEXT NOT NULL, pinned INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (project_id, skill_id), FOREIGN KEY (project_id) REFERENCES projects(id), FOREIGN KEY (skill_id) REFERENCES skills(id));
CREATE TABLE IF NOT EXISTS versions (id TEXT PRIMARY KEY, skill_id TEXT NOT NULL, version TEXT NOT NULL, content TEXT NOT NULL, message TEXT NOT NULL, created_at TEXT NOT NULL, FOREIGN KEY (skill_id) REFERENCES skills(id));
CREATE TABLE IF NOT EXISTS sync_log (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, skill_id TEXT NOT NULL, success INTEGER NOT NULL, message TEXT NOT NULL, created_at TEXT NOT NULL, FOREIGN KEY (project_id) REFERENCES projects(id), FOREIGN KEY (skill_id) REFERENCES skills(id));
CREATE INDEX IF NOT EXISTS idx_skills_name ON skills(name);
CREATE INDEX IF NOT EXISTS idx_skills_created_at ON skills(created_at);
CREATE INDEX IF NOT EXISTS idx_projects_created_at ON projects(created_at);
CREATE INDEX IF NOT EXISTS idx_versions_skill_id ON versions(skill_id);
CREATE INDEX IF NOT EXISTS idx_sync_log_project_id ON sync_log(project_id);
)SQL";

constexpr std::string_view kV2ProjectsAndTodos = R"SQL(
CREATE TABLE IF NOT EXISTS v2_projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE, has_git INTEGER NOT NULL DEFAULT 0, providers_json TEXT NOT NULL DEFAULT '[]', total_artifacts INTEGER NOT NULL DEFAULT 0, health_score INTEGER, last_scanned TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS project_todos (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, title TEXT NOT NULL, done INTEGER NOT NULL DEFAULT 0, priority INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, FOREIGN KEY (project_id) REFERENCES v2_projects(id) ON DELETE CASCADE);
CREATE INDEX IF NOT EXISTS idx_v2_projects_path ON v2_projects(path);
CREATE INDEX IF NOT EXISTS idx_project_todos_project_id ON project_todos(project_id);
)SQL";

constexpr std::string_view kDeploymentLogAndSecurityScans = R"SQL(
CREATE TABLE IF NOT EXISTS deployment_log (id TEXT PRIMARY KEY, skill_id TEXT NOT NULL, skill_name TEXT NOT NULL, project_path TEXT NOT NULL, project_name TEXT NOT NULL, platform TEXT NOT NULL, version TEXT NOT NULL, action TEXT NOT NULL, created_at TEXT NOT NULL, FOREIGN KEY (skill_id) REFERENCES skills(id));
CREATE INDEX IF NOT EXISTS idx_deployment_log_skill_id ON deployment_log(skill_id);
CREATE INDEX IF NOT EXISTS idx_deployment_log_project_path ON deployment_log(project_path);
CREATE TABLE IF NOT EXISTS security_scans (id TEXT PRIMARY KEY, skill_id TEXT NOT NULL, scan_date TEXT NOT NULL, risk_level TEXT NOT NULL, findings_json TEXT NOT NULL, FOREIGN KEY (skill_id) REFERENCES skills(id));
)SQL";

constexpr std::string_view kPendingUpdates = R"SQL(
CREATE TABLE IF NOT EXISTS pending_updates (id TEXT PRIMARY KEY, skill_id TEXT NOT NULL UNIQUE, detected_at TEXT NOT NULL, upstream_blob_sha TEXT NOT NULL, upstream_raw_content TEXT NOT NULL, user_diverged INTEGER NOT NULL DEFAULT 0, FOREIGN KEY (skill_id) REFERENCES skills(id) ON DELETE CASCADE);
CREATE INDEX IF NOT EXISTS idx_pending_updates_skill_id ON pending_updates(skill_id);
CREATE INDEX IF NOT EXISTS idx_pending_updates_detected_at ON pending_updates(detected_at);
)SQL";

constexpr std::string_view kInventoryAndDrift = R"SQL(
CREATE TABLE IF NOT EXISTS inventory_items (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, provider TEXT NOT NULL, artifact_type TEXT NOT NULL, rel_path TEXT NOT NULL, abs_path TEXT NOT NULL, included INTEGER NOT NULL DEFAULT 1, content_hash TEXT NOT NULL, size_bytes INTEGER NOT NULL, last_seen_at TEXT NOT NULL, added_at TEXT NOT NULL, UNIQUE (project_id, rel_path));
CREATE INDEX IF NOT EXISTS idx_inventory_project ON inventory_items(project_id);
CREATE INDEX IF NOT EXISTS idx_inventory_abs_path ON inventory_items(abs_path);
CREATE TABLE IF NOT EXISTS drift_events (id TEXT PRIMARY KEY, inventory_item_id TEXT NOT NULL, project_id TEXT NOT NULL, rel_path TEXT NOT NULL, kind TEXT NOT NULL, detected_at TEXT NOT NULL, resolved_at TEXT, resolution TEXT, prev_hash TEXT, new_hash TEXT);
CREATE INDEX IF NOT EXISTS idx_drift_unresolved ON drift_events(resolved_at) WHERE resolved_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_drift_project ON drift_events(project_id);
CREATE INDEX IF NOT EXISTS idx_drift_inventory_item ON drift_events(inventory_item_id);
)SQL";

// The index is filled for records that exist already: an update trigger deleting a row the
// index never held would corrupt it (the reclassification migration updates such rows).
constexpr std::string_view kFtsSearchIndex = R"SQL(
CREATE VIRTUAL TABLE IF NOT EXISTS skills_fts USING fts5(name, description, tags, body, content='skills', content_rowid='rowid', tokenize='porter unicode61 remove_diacritics 2');
INSERT INTO skills_fts(skills_fts) VALUES('rebuild');
CREATE TRIGGER IF NOT EXISTS skills_ai AFTER INSERT ON skills BEGIN
  INSERT INTO skills_fts(rowid, name, description, tags, body) VALUES (new.rowid, new.name, new.description, new.tags, new.body);
END;
CREATE TRIGGER IF NOT EXISTS skills_ad AFTER DELETE ON skills BEGIN
  INSERT INTO skills_fts(skills_fts, rowid, name, description, tags, body) VALUES ('delete', old.rowid, old.name, old.description, old.tags, old.body);
END;
CREATE TRIGGER IF NOT EXISTS skills_au AFTER UPDATE ON skills BEGIN
  INSERT INTO skills_fts(skills_fts, rowid, name, description, tags, body) VALUES ('delete', old.rowid, old.name, old.description, old.tags, old.body);
  INSERT INTO skills_fts(rowid, name, description, tags, body) VALUES (new.rowid, new.name, new.description, new.tags, new.body);
END;
)SQL";

constexpr std::string_view kSessionTables = R"SQL(
CREATE TABLE IF NOT EXISTS session_files (transcript_path TEXT PRIMARY KEY, project_path TEXT NOT NULL, byte_offset INTEGER NOT NULL DEFAULT 0, mtime TEXT NOT NULL, last_parsed_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS idx_session_files_project ON session_files(project_path);
CREATE TABLE IF NOT EXISTS session_skill_usage (skill_id TEXT NOT NULL, project_path TEXT NOT NULL, invocation_count INTEGER NOT NULL DEFAULT 0, first_seen_at TEXT NOT NULL, last_seen_at TEXT NOT NULL, PRIMARY KEY (skill_id, project_path));
CREATE INDEX IF NOT EXISTS idx_session_usage_skill ON session_skill_usage(skill_id);
CREATE INDEX IF NOT EXISTS idx_session_usage_project ON session_skill_usage(project_path);
CREATE TABLE IF NOT EXISTS session_skill_invocations (id TEXT PRIMARY KEY, skill_id TEXT NOT NULL, project_path TEXT NOT NULL, session_id TEXT NOT NULL, invoked_at TEXT NOT NULL, content_hash TEXT, transcript_path TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS idx_session_inv_skill ON session_skill_invocations(skill_id);
CREATE INDEX IF NOT EXISTS idx_session_inv_project ON session_skill_invocations(project_path);
CREATE INDEX IF NOT EXISTS idx_session_inv_at ON session_skill_invocations(invoked_at);
CREATE TABLE IF NOT EXISTS session_user_prompts (id TEXT PRIMARY KEY, project_path TEXT NOT NULL, session_id TEXT NOT NULL, content TEXT NOT NULL, content_hash TEXT NOT NULL, signature TEXT NOT NULL, cluster_id TEXT, created_at TEXT NOT NULL, UNIQUE (session_id, content_hash));
CREATE INDEX IF NOT EXISTS idx_session_prompts_hash ON session_user_prompts(content_hash);
CREATE INDEX IF NOT EXISTS idx_session_prompts_cluster ON session_user_prompts(cluster_id);
CREATE INDEX IF NOT EXISTS idx_session_prompts_project ON session_user_prompts(project_path);
)SQL";

constexpr std::string_view kSessionProviderIndexes = R"SQL(
CREATE INDEX IF NOT EXISTS idx_session_usage_provider_project ON session_skill_usage(provider, project_path, last_seen_at DESC);
CREATE INDEX IF NOT EXISTS idx_session_inv_provider_project ON session_skill_invocations(provider, project_path, invoked_at DESC);
CREATE INDEX IF NOT EXISTS idx_session_prompts_provider_project ON session_user_prompts(provider, project_path, created_at DESC);
)SQL";

constexpr std::string_view kProjectCheckStates = R"SQL(
CREATE TABLE IF NOT EXISTS project_check_states (project_id TEXT NOT NULL, rule_id TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'open', snoozed_until TEXT, dismissed_at TEXT, first_seen_at TEXT NOT NULL, last_seen_at TEXT NOT NULL, resolved_at TEXT, last_title TEXT, last_severity TEXT, PRIMARY KEY (project_id, rule_id));
CREATE INDEX IF NOT EXISTS idx_pcs_project_status ON project_check_states(project_id, status);
CREATE INDEX IF NOT EXISTS idx_pcs_resolved_at ON project_check_states(resolved_at) WHERE resolved_at IS NOT NULL;
)SQL";

// Re-labels records still marked 'skill' by their tags and paths; the first matching rule wins.
constexpr std::string_view kReclassifyKinds = R"SQL(
UPDATE skills SET artifact_type = 'command' WHERE artifact_type = 'skill' AND (tags = '["command"]' OR tags = '["prompt"]' OR COALESCE(source_url, '') LIKE '%/commands/%' OR COALESCE(source_url, '') LIKE '%/prompts/%' OR COALESCE(file_path, '') LIKE '%/commands/%' OR COALESCE(file_path, '') LIKE '%/prompts/%');
UPDATE skills SET artifact_type = 'agent' WHERE artifact_type = 'skill' AND (tags = '["agent"]' OR COALESCE(source_url, '') LIKE '%/agents/%' OR COALESCE(file_path, '') LIKE '%/agents/%');
UPDATE skills SET artifact_type = 'mcp_config' WHERE artifact_type = 'skill' AND (tags = '["mcp"]' OR tags = '["mcp_config"]' OR tags = '["config"]' OR COALESCE(source_url, '') LIKE '%mcp.json' OR COALESCE(file_path, '') LIKE '%mcp.json');
UPDATE skills SET artifact_type = 'rule' WHERE artifact_type = 'skill' AND (tags = '["rule"]' OR COALESCE(source_url, '') LIKE '%.cursorrules' OR COALESCE(source_url, '') LIKE '%/rules/%' OR COALESCE(file_path, '') LIKE '%.cursorrules' OR COALESCE(file_path, '') LIKE '%/rules/%');
UPDATE skills SET artifact_type = 'context' WHERE artifact_type = 'skill' AND (tags = '["context"]' OR COALESCE(source_url, '') LIKE '%/CLAUDE.md' OR COALESCE(source_url, '') LIKE '%/AGENTS.md' OR COALESCE(source_url, '') LIKE '%/GEMINI.md' OR COALESCE(file_path, '') LIKE '%/CLAUDE.md' OR COALESCE(file_path, '') LIKE '%/AGENTS.md' OR COALESCE(file_path, '') LIKE '%/GEMINI.md');
)SQL";

constexpr std::string_view kNormalizeKindAliases = R"SQL(
UPDATE skills SET artifact_type = 'command' WHERE artifact_type = 'prompt';
UPDATE skills SET artifact_type = 'mcp_config' WHERE artifact_type IN ('mcp', 'config');
)SQL";

// Indexes for the lookups that would otherwise read whole tables: the importer's search by
// file path, the listings by kind (newest first), and the rows that refer to a skill when it
// is deleted or its deployments are looked up.
constexpr std::string_view kLookupIndexes = R"SQL(
CREATE INDEX IF NOT EXISTS idx_skills_file_path ON skills(file_path);
CREATE INDEX IF NOT EXISTS idx_skills_artifact_type ON skills(artifact_type, created_at);
CREATE INDEX IF NOT EXISTS idx_project_skills_skill_id ON project_skills(skill_id);
CREATE INDEX IF NOT EXISTS idx_sync_log_skill_id ON sync_log(skill_id);
CREATE INDEX IF NOT EXISTS idx_security_scans_skill_id ON security_scans(skill_id);
)SQL";

// A deploy compares an unchanged file's time with the newest deployment logged for its folder and
// platform: this finds it without reading every row of the folder.
constexpr std::string_view kDeploymentLogLastIndex = R"SQL(
CREATE INDEX IF NOT EXISTS idx_deployment_log_path_platform_time ON deployment_log(project_path, platform, created_at);
)SQL";

// A tracked file whose deletion the user resolved: while it stays missing, no check raises the
// deletion again (cleared once the file is seen). Items whose newest event is a resolved deletion
// start so; one whose file is back is judged, and cleared, by the next check.
constexpr std::string_view kInventoryMissingAccepted = R"SQL(
ALTER TABLE inventory_items ADD COLUMN missing_accepted INTEGER NOT NULL DEFAULT 0;
UPDATE inventory_items SET missing_accepted = 1 WHERE id IN (SELECT e.inventory_item_id FROM drift_events e WHERE e.kind = 'deleted' AND e.resolved_at IS NOT NULL AND e.detected_at = (SELECT MAX(detected_at) FROM drift_events WHERE inventory_item_id = e.inventory_item_id));
)SQL";

// A deployment logged for a file whose bytes were already right but whose time had moved keeps
// that time, so a file still at it is the one the deployment vouched for (a time in the future
// included); the index finds it by folder, platform and time.
constexpr std::string_view kDeploymentLogFileTime = R"SQL(
ALTER TABLE deployment_log ADD COLUMN file_modified_at TEXT;
CREATE INDEX IF NOT EXISTS idx_deployment_log_file_time ON deployment_log(project_path, platform, file_modified_at) WHERE file_modified_at IS NOT NULL;
)SQL";

// A transcript read stops after a bounded number of bytes, possibly inside a line too long to
// read: the next read passes over the rest of that line instead of taking it for a line.
constexpr std::string_view kSessionFilesInsideLongLine = R"SQL(
ALTER TABLE session_files ADD COLUMN inside_long_line INTEGER NOT NULL DEFAULT 0;
)SQL";

// Runs `batch` unless the checked column already exists (a failed check counts as missing).
void add_columns_unless_present(Connection& c, std::string_view check, std::string_view batch) {
  if (column_count_or_zero(c, check) > 0) return;
  c.execute_batch(batch);
}

void batch_step(Connection& c, std::string_view sql) { c.execute_batch(sql); }

void artifact_type_on_skills(Connection& c) {
  add_columns_unless_present(c, "SELECT COUNT(*) FROM pragma_table_info('skills') WHERE name='artifact_type'",
                             "ALTER TABLE skills ADD COLUMN artifact_type TEXT NOT NULL DEFAULT 'skill';"
                             "ALTER TABLE skills ADD COLUMN source_project_path TEXT;");
}

void github_update_tracking(Connection& c) {
  add_columns_unless_present(c, "SELECT COUNT(*) FROM pragma_table_info('skills') WHERE name='github_coords_json'",
                             "ALTER TABLE skills ADD COLUMN github_coords_json TEXT;"
                             "ALTER TABLE skills ADD COLUMN last_checked_at TEXT;");
  add_columns_unless_present(c, "SELECT COUNT(*) FROM pragma_table_info('versions') WHERE name='source'",
                             "ALTER TABLE versions ADD COLUMN source TEXT NOT NULL DEFAULT 'user_edit';");
  c.execute_batch(kPendingUpdates);
}

void inventory_drift_content_snapshots(Connection& c) {
  add_columns_unless_present(c, "SELECT COUNT(*) FROM pragma_table_info('inventory_items') WHERE name='content_text'",
                             "ALTER TABLE inventory_items ADD COLUMN content_text TEXT;"
                             "ALTER TABLE inventory_items ADD COLUMN content_too_large INTEGER NOT NULL DEFAULT 0;");
  add_columns_unless_present(c, "SELECT COUNT(*) FROM pragma_table_info('drift_events') WHERE name='new_text'",
                             "ALTER TABLE drift_events ADD COLUMN new_text TEXT;"
                             "ALTER TABLE drift_events ADD COLUMN new_too_large INTEGER NOT NULL DEFAULT 0;");
}

void session_provider_column(Connection& c) {
  // Unlike the other column checks, a failing check here fails the migration.
  for (std::string_view table :
       {"session_files", "session_skill_usage", "session_skill_invocations", "session_user_prompts"}) {
    const int64_t count =
        c.query_int64(fmt::format("SELECT COUNT(*) FROM pragma_table_info('{}') WHERE name = 'provider'", table));
    if (count == 0)
      c.execute_batch(fmt::format("ALTER TABLE {} ADD COLUMN provider TEXT NOT NULL DEFAULT 'claude';", table));
  }
  c.execute_batch(kSessionProviderIndexes);
}

}  // namespace

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      {"initial_schema", [](Connection& c) { batch_step(c, kInitialSchema); }, 1},
      {"v2_projects_and_todos", [](Connection& c) { batch_step(c, kV2ProjectsAndTodos); }, 2},
      {"artifact_type_on_skills", artifact_type_on_skills, 3},
      {"deployment_log_and_security_scans", [](Connection& c) { batch_step(c, kDeploymentLogAndSecurityScans); }, 4},
      {"github_update_tracking", github_update_tracking, 5},
      {"inventory_and_drift", [](Connection& c) { batch_step(c, kInventoryAndDrift); }, 6},
      {"fts5_search_index", [](Connection& c) { batch_step(c, kFtsSearchIndex); }, 7},
      {"inventory_drift_content_snapshots", inventory_drift_content_snapshots, 8},
      {"session_analysis_tables", [](Connection& c) { batch_step(c, kSessionTables); }, 9},
      {"session_provider_column", session_provider_column, 10},
      {"project_check_states", [](Connection& c) { batch_step(c, kProjectCheckStates); }, 11},
      {"reclassify_collected_artifact_kinds", [](Connection& c) { batch_step(c, kReclassifyKinds); }, 12},
      {"normalize_artifact_kind_aliases", [](Connection& c) { batch_step(c, kNormalizeKindAliases); }, 13},
      {"lookup_indexes", [](Connection& c) { batch_step(c, kLookupIndexes); }, 14},
      {"deployment_log_last_index", [](Connection& c) { batch_step(c, kDeploymentLogLastIndex); }, 15},
      {"inventory_missing_accepted",
       [](Connection& c) {
         add_columns_unless_present(
             c, "SELECT COUNT(*) FROM pragma_table_info('inventory_items') WHERE name='missing_accepted'",
             kInventoryMissingAccepted);
       },
       16},
      {"deployment_log_file_time",
       [](Connection& c) {
         add_columns_unless_present(
             c, "SELECT COUNT(*) FROM pragma_table_info('deployment_log') WHERE name='file_modified_at'",
             kDeploymentLogFileTime);
       },
       17},
      {"session_files_inside_long_line",
       [](Connection& c) {
         add_columns_unless_present(
             c, "SELECT COUNT(*) FROM pragma_table_info('session_files') WHERE name='inside_long_line'",
             kSessionFilesInsideLongLine);
       },
       18},
  };
  return list;
}

int32_t column_count_or_zero(Connection& connection, std::string_view sql) {
  try {
    return static_cast<int32_t>(connection.query_int64(sql));
  } catch (const DbError&) {
    return 0;
  }
}

int64_t count_or_zero(Connection& connection, std::string_view sql) {
  try {
    return connection.query_int64(sql);
  } catch (const DbError&) {
    return 0;
  }
}

namespace {

// The applied version, read without taking the write lock; 0 when there is no version table yet
// (or it cannot be read: the migrating path then says why).
int32_t stored_version(Connection& connection) {
  try {
    return static_cast<int32_t>(connection.query_int64("SELECT COALESCE(MAX(version), 0) FROM schema_version"));
  } catch (const DbError&) {
    return 0;
  }
}

void apply_pending_migrations(Connection& connection) {
  // Each migration runs in its own write transaction that first reads the applied version
  // again: when several processes start together on a new data folder, the one holding the
  // write lock migrates and the others, once they have it, find that step done. The version
  // table is created in the same transaction as the first migration applied, so a file that
  // cannot be migrated (a foreign database) is left exactly as it was.
  while (true) {
    Transaction tx(connection);
    connection.execute_batch(kSchemaVersionTable);
    const int32_t current =
        static_cast<int32_t>(connection.query_int64("SELECT COALESCE(MAX(version), 0) FROM schema_version"));
    const Migration* next = nullptr;
    for (const Migration& migration : migrations()) {
      if (migration.version > current) {
        next = &migration;
        break;
      }
    }
    if (!next) {
      tx.commit();
      break;
    }
    log::info(log::target::migrations, "[migrations] applying {} ({})", next->version, next->name);
    next->step(connection);
    connection.prepare("INSERT INTO schema_version (version, name, applied_at) VALUES (?1, ?2, ?3)")
        .bind_all(static_cast<int64_t>(next->version), next->name, now_rfc3339())
        .execute();
    tx.commit();
    log::info(log::target::migrations, "[migrations] applied  {} ({})", next->version, next->name);
  }
}

}  // namespace

void run_migrations(Connection& connection) {
  // A database already at the newest version (every start after the first) takes no write lock
  // and runs none of the schema statements.
  if (stored_version(connection) < migrations().back().version) apply_pending_migrations(connection);

  const int64_t skills = count_or_zero(connection, "SELECT COUNT(*) FROM skills");
  // An external-content table answers COUNT(*) from the content table itself, so the rows
  // really indexed are counted in its per-document size table.
  const int64_t indexed = count_or_zero(connection, "SELECT COUNT(*) FROM skills_fts_docsize");
  if (indexed < skills) {
    log::info(log::target::migrations, "[migrations] FTS index behind ({} < {}); rebuilding", indexed, skills);
    connection.execute_batch("INSERT INTO skills_fts(skills_fts) VALUES('rebuild');");
  }
}

}  // namespace dm::db
