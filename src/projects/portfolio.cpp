#include "projects/portfolio.h"

#include <fmt/format.h>

#include "app/command_table.h"
#include "projects/project_rows.h"
#include "util/path_guard.h"
#include "util/time.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace dm::projects {

namespace {

// A missing row becomes the sqlite no-rows error, so callers get either a count or an exception,
// never a default value.
int32_t count_of(db::Connection& c, std::string_view sql, const std::string& project_id) {
  auto stmt = c.prepare(sql);
  stmt.bind(1, project_id);
  if (!stmt.step()) throw DbError::sqlite(std::string(db::kNoRowsText));
  return stmt.int32(0);
}

// The two todo counts of a project.
TodoStats todo_stats(db::Connection& c, const std::string& project_id) {
  // Both counts run as separate queries under the lock the caller holds.
  const int32_t total = count_of(c, "SELECT COUNT(*) FROM project_todos WHERE project_id = ?1", project_id);
  const int32_t done = count_of(c, "SELECT COUNT(*) FROM project_todos WHERE project_id = ?1 AND done = 1", project_id);
  return {total, done};
}

}  // namespace

void to_json(Json& j, const TodoStats& s) {
  j = Json::object();
  j["total"] = s.total;
  j["done"] = s.done;
}

void to_json(Json& j, const PortfolioEntry& p) {
  j = Json::object();
  j["project"] = p.project;
  j["todo_stats"] = p.todo_stats;
}

std::string save_scanned_project(AppState& state, const std::string& name, const std::string& path, bool has_git,
                                 const std::string& providers_json, int32_t total_artifacts,
                                 std::optional<int32_t> health_score) {
  // The checks run in this order, and the first failure throws: a NUL in the path, an existing
  // non-folder, a path inside an application file, then the root refusal.
  refuse_nul_in_path(path);
  // A missing path passes; only something that exists and is not a folder is refused.
  if (!is_folder_or_missing(path)) {
    throw CommandError(fmt::format("Refused to add a project whose path is not a folder: {}", echoed_value(path)));
  }
  if (is_app_owned_file(std::filesystem::path(path), state.app_data_dir)) {
    throw CommandError(fmt::format("Refused to add a project inside an application file: {}", echoed_value(path)));
  }
  // The folder becomes a root of the path guard: a relative path (which would mean wherever
  // the process runs) or the file-system root (everything) is never taken, nor a system
  // folder, the home folder or the data folder.
  if (auto why = project_root_refusal(path, state.env().home, state.app_data_dir)) {
    // This one reason gets its own message; every other reason goes through
    // project_folder_refusal_text.
    if (*why == "it must be an absolute path other than the root folder")
      throw CommandError(
          fmt::format("Refused to add a project whose path is relative or the file-system root: {}", lossy_utf8(path)));
    throw CommandError(project_folder_refusal_text(path, *why));
  }
  auto db = state.lock_db();
  const std::string now = now_rfc3339();
  std::string id;
  {
    auto lookup = db->prepare("SELECT id FROM v2_projects WHERE path = ?1");
    lookup.bind(1, path);
    // Rescanning a known path reuses its id, so the returned id stays the same for that path; only
    // a new path gets a fresh UUID.
    id = lookup.step() ? lookup.text(0) : uuid_v4();
  }
  // The upsert is keyed on path. An existing row keeps its id and created_at and takes the new
  // scan values, including last_scanned. A null health_score keeps the stored score through
  // COALESCE, so a stored 80 with no new score stays 80.
  db->prepare(
        "INSERT INTO v2_projects (id, name, path, has_git, providers_json, total_artifacts, health_score, "
        "last_scanned, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(path) DO UPDATE SET name = "
        "excluded.name, has_git = excluded.has_git, providers_json = excluded.providers_json, total_artifacts = "
        "excluded.total_artifacts, health_score = COALESCE(excluded.health_score, v2_projects.health_score), "
        "last_scanned = excluded.last_scanned")
      .bind_all(id, name, path, has_git, providers_json, total_artifacts, health_score, now, now)
      .execute();
  return id;
}

std::vector<PortfolioProject> list_portfolio_projects(AppState& state) {
  auto db = state.lock_db();
  return list_portfolio_project_rows(*db);
}

bool delete_portfolio_project(AppState& state, const std::string& id) {
  auto db = state.lock_db();
  // The children go first and then the project row, all inside one transaction.
  db::Transaction tx(*db);
  for (std::string_view sql :
       {"DELETE FROM project_todos WHERE project_id = ?1", "DELETE FROM drift_events WHERE project_id = ?1",
        "DELETE FROM inventory_items WHERE project_id = ?1"}) {
    db->prepare(sql).bind(1, id).execute();
  }
  // execute returns the number of changed rows; zero means the id was unknown.
  const bool deleted = db->prepare("DELETE FROM v2_projects WHERE id = ?1").bind(1, id).execute() != 0;
  if (deleted) tx.commit();  // an unknown id deletes nothing (the transaction rolls back)
  return deleted;
}

void update_project_health(AppState& state, const std::string& path, int32_t score) {
  refuse_nul_in_path(path);
  auto db = state.lock_db();
  // A path with no project row updates nothing, and nothing is reported.
  db->prepare("UPDATE v2_projects SET health_score = ?1, last_scanned = ?2 WHERE path = ?3")
      .bind_all(score, now_rfc3339(), path)
      .execute();
}

std::vector<PortfolioEntry> get_portfolio(AppState& state) {
  auto db = state.lock_db();
  std::vector<PortfolioEntry> out;
  // Projects come most recently scanned first. Each project adds two count queries, all under the
  // one lock.
  for (auto& project : list_portfolio_project_rows(*db)) {
    const TodoStats stats = todo_stats(*db, project.id);
    out.push_back({std::move(project), stats});
  }
  return out;
}

TodoItem add_todo(AppState& state, const std::string& project_id, const std::string& title,
                  std::optional<int32_t> priority) {
  const std::string id = uuid_v4();
  auto db = state.lock_db();
  const std::string now = now_rfc3339();
  // done starts at 0 and a missing priority is stored as 0; created_at and updated_at get the same
  // instant.
  db->prepare(
        "INSERT INTO project_todos (id, project_id, title, done, priority, created_at, updated_at) VALUES (?1, ?2, ?3, "
        "0, ?4, ?5, ?6)")
      .bind_all(id, project_id, title, priority.value_or(0), now, now)
      .execute();
  for (auto& todo : list_project_todos(*db, project_id)) {
    if (todo.id == id) return std::move(todo);
  }
  throw CommandError("Todo not found");
}

bool toggle_todo(AppState& state, const std::string& id) {
  auto db = state.lock_db();
  auto stmt = db->prepare(
      "UPDATE project_todos SET done = CASE WHEN done = 0 THEN 1 ELSE 0 END, updated_at = ?1 WHERE id = ?2 RETURNING "
      "done");
  stmt.bind_all(now_rfc3339(), id);
  if (!stmt.step()) throw DbError::sqlite(std::string(db::kNoRowsText));
  return stmt.int64(0) != 0;
}

void update_todo(AppState& state, const std::string& id, const std::string& title) {
  auto db = state.lock_db();
  // An unknown id changes nothing and is not reported.
  db->prepare("UPDATE project_todos SET title = ?1, updated_at = ?2 WHERE id = ?3")
      .bind_all(title, now_rfc3339(), id)
      .execute();
}

bool delete_todo(AppState& state, const std::string& id) {
  auto db = state.lock_db();
  // True only when a row was removed.
  return db->prepare("DELETE FROM project_todos WHERE id = ?1").bind(1, id).execute() != 0;
}

std::vector<TodoItem> list_todos(AppState& state, const std::string& project_id) {
  auto db = state.lock_db();
  return list_project_todos(*db, project_id);
}

void register_portfolio_commands(CommandTable& table) {
  using K = CommandKind;
  // The listed keys name the arguments in parameter order, after the state.
  table.add("save_scanned_project", K::Synchronous, save_scanned_project,
            {"name", "path", "hasGit", "providersJson", "totalArtifacts", "healthScore"});
  table.add("list_v2_projects", K::Synchronous, list_portfolio_projects, {});
  table.add("delete_v2_project", K::Synchronous, delete_portfolio_project, {"id"});
  table.add("update_project_health", K::Synchronous, update_project_health, {"path", "score"});
  table.add("get_portfolio", K::Synchronous, get_portfolio, {});
  table.add("add_todo", K::Synchronous, add_todo, {"projectId", "title", "priority"});
  table.add("toggle_todo", K::Synchronous, toggle_todo, {"id"});
  table.add("update_todo", K::Synchronous, update_todo, {"id", "title"});
  table.add("delete_todo", K::Synchronous, delete_todo, {"id"});
  table.add("list_todos", K::Synchronous, list_todos, {"projectId"});
}

}  // namespace dm::projects
