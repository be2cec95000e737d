/*
 * Reads and writes project-side rows through prepared statements on a Connection the caller passes
 * in. The mappers read a stepped row by column position, so each SELECT's column order must match
 * its mapper; inventory and drift queries take that order from kInventoryColumns and
 * kDriftColumns. A lookup by id throws DbError::not_found when no row comes back, while a listing
 * returns an empty vector. Project readers work in two phases: they read the project rows, then
 * run one assignment query per project. Writers create ids with uuid_v4 and timestamps with
 * now_rfc3339.
 */
#include "db/project_rows.h"

#include <fmt/format.h>

#include "db/skill_rows.h"
#include "util/time.h"
#include "util/uuid.h"

namespace dm::db {
namespace {

// Columns 0-4 must match the SELECT lists in all three project readers. created_at goes through
// parse_db_timestamp, which is given the column name as its label.
Project map_project_row(const Statement& row) {
  Project p;
  p.id = row.text(0);
  p.name = row.text(1);
  p.path = row.text(2);
  p.platform = row.text(3);
  p.created_at = parse_db_timestamp(row.text(4), "projects.created_at");
  return p;
}

// The query has no ORDER BY, so assignments come back in whatever order the database yields. An
// unknown project id gives an empty vector.
std::vector<ProjectSkill> project_assignments(Connection& c, std::string_view project_id) {
  auto stmt = c.prepare("SELECT skill_id, version, pinned FROM project_skills WHERE project_id = ?1");
  stmt.bind(1, project_id);
  std::vector<ProjectSkill> out;
  while (stmt.step()) out.push_back({stmt.text(0), stmt.text(1), stmt.flag(2)});
  return out;
}

// Binds only ?1, and only when param is set. A query with no placeholder takes nullopt.
std::vector<DriftEvent> query_drift_events(Connection& c, const std::string& sql,
                                           const std::optional<std::string>& param) {
  auto stmt = c.prepare(sql);
  if (param) stmt.bind(1, *param);
  std::vector<DriftEvent> out;
  while (stmt.step()) out.push_back(map_drift_row(stmt));
  return out;
}

}  // namespace

// Positions 0-12 follow kInventoryColumns. content_text at 11 is the only nullable column read
// here.
InventoryItem map_inventory_row(const Statement& row) {
  InventoryItem i;
  i.id = row.text(0);
  i.project_id = row.text(1);
  i.provider = row.text(2);
  i.artifact_type = row.text(3);
  i.rel_path = row.text(4);
  i.abs_path = row.text(5);
  i.included = row.flag(6);
  i.content_hash = row.text(7);
  i.size_bytes = row.int64(8);
  i.last_seen_at = row.text(9);
  i.added_at = row.text(10);
  i.content_text = row.optional_text(11);
  i.content_too_large = row.flag(12);
  return i;
}

// Positions follow kDriftColumns. Columns 6-10 are read as optionals because insert_drift_event
// stores resolved_at and resolution as NULL, and the hashes and text may be absent.
DriftEvent map_drift_row(const Statement& row) {
  DriftEvent e;
  e.id = row.text(0);
  e.inventory_item_id = row.text(1);
  e.project_id = row.text(2);
  e.rel_path = row.text(3);
  e.kind = row.text(4);
  e.detected_at = row.text(5);
  e.resolved_at = row.optional_text(6);
  e.resolution = row.optional_text(7);
  e.prev_hash = row.optional_text(8);
  e.new_hash = row.optional_text(9);
  e.new_text = row.optional_text(10);
  e.new_too_large = row.flag(11);
  return e;
}

Project get_project_with_skills(Connection& c, std::string_view project_id) {
  Project p;
  {
    auto stmt = c.prepare("SELECT id, name, path, platform, created_at FROM projects WHERE id = ?1");
    stmt.bind(1, project_id);
    if (!stmt.step()) throw DbError::not_found();
    p = map_project_row(stmt);
  }
  // p.id equals project_id here, because the row was found by that id.
  p.skills = project_assignments(c, p.id);
  return p;
}

std::vector<Project> list_projects_with_skills(Connection& c) {
  std::vector<Project> out;
  {
    // All project rows are read before any assignment query runs. Each project then gets its own
    // query.
    auto stmt = c.prepare("SELECT id, name, path, platform, created_at FROM projects ORDER BY created_at DESC");
    while (stmt.step()) out.push_back(map_project_row(stmt));
  }
  for (Project& p : out) p.skills = project_assignments(c, p.id);
  return out;
}

// The bool in each pair is ps.pinned at column 5, read after columns 0-4 are mapped.
std::vector<std::pair<Project, bool>> list_projects_for_skill(Connection& c, std::string_view skill_id) {
  auto stmt = c.prepare(
      "SELECT p.id, p.name, p.path, p.platform, p.created_at, ps.pinned FROM projects p JOIN project_skills ps ON "
      "ps.project_id = p.id WHERE ps.skill_id = ?1");
  stmt.bind(1, skill_id);
  std::vector<std::pair<Project, bool>> out;
  while (stmt.step()) out.emplace_back(map_project_row(stmt), stmt.flag(5));
  return out;
}

void insert_deployment_log(Connection& c, std::string_view skill_id, std::string_view skill_name,
                           std::string_view project_path, std::string_view project_name, std::string_view platform,
                           std::string_view version, std::string_view action) {
  // The id and created_at are made here, not by the caller. bind_all fills ?1 to ?9 in argument
  // order.
  c.prepare(
       "INSERT INTO deployment_log (id, skill_id, skill_name, project_path, project_name, platform, version, action, "
       "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
      .bind_all(uuid_v4(), skill_id, skill_name, project_path, project_name, platform, version, action, now_rfc3339())
      .execute();
}

std::vector<DeploymentRow> list_deployments_for_project_path(Connection& c, std::string_view project_path) {
  auto stmt = c.prepare(
      "SELECT skill_id, skill_name, platform, version, action, created_at FROM deployment_log WHERE project_path = ?1 "
      "ORDER BY created_at DESC");
  stmt.bind(1, project_path);
  std::vector<DeploymentRow> out;
  while (stmt.step())
    out.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4), stmt.text(5)});
  return out;
}

// health_score may be NULL, so it is read as optional_int32. providers_json is kept as raw text.
std::vector<V2Project> list_v2_project_rows(Connection& c) {
  auto stmt = c.prepare(
      "SELECT id, name, path, has_git, providers_json, total_artifacts, health_score, last_scanned, created_at FROM "
      "v2_projects ORDER BY last_scanned DESC");
  std::vector<V2Project> out;
  while (stmt.step()) {
    out.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.flag(3), stmt.text(4), stmt.int32(5),
                   stmt.optional_int32(6), stmt.text(7), stmt.text(8)});
  }
  return out;
}

std::vector<TodoItem> list_project_todos(Connection& c, std::string_view project_id) {
  auto stmt = c.prepare(
      "SELECT id, project_id, title, done, priority, created_at, updated_at FROM project_todos WHERE project_id = ?1 "
      "ORDER BY done ASC, priority DESC, created_at DESC");
  stmt.bind(1, project_id);
  std::vector<TodoItem> out;
  while (stmt.step()) {
    out.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.flag(3), stmt.int32(4), stmt.text(5), stmt.text(6)});
  }
  return out;
}

std::vector<InventoryItem> query_inventory_items(Connection& c, std::string_view sql,
                                                 const std::vector<std::string>& params) {
  auto stmt = c.prepare(sql);
  // Parameter i binds to ?(i+1), so two params fill ?1 and ?2. Every value is bound as text.
  for (size_t i = 0; i < params.size(); ++i) stmt.bind(static_cast<int>(i + 1), params[i]);
  std::vector<InventoryItem> out;
  while (stmt.step()) out.push_back(map_inventory_row(stmt));
  return out;
}

InventoryItem get_inventory_item(Connection& c, std::string_view item_id) {
  // fmt::format splices in only the constant column list. The id always goes through a bound
  // parameter.
  auto items = query_inventory_items(c, fmt::format("SELECT {} FROM inventory_items WHERE id = ?1", kInventoryColumns),
                                     {std::string(item_id)});
  if (items.empty()) throw DbError::not_found();
  // If several rows matched, only the first is returned.
  return std::move(items.front());
}

std::vector<InventoryItem> list_inventory_items(Connection& c, std::string_view project_id) {
  return query_inventory_items(
      c, fmt::format("SELECT {} FROM inventory_items WHERE project_id = ?1 ORDER BY rel_path ASC", kInventoryColumns),
      {std::string(project_id)});
}

void update_inventory_snapshot(Connection& c, std::string_view item_id, std::string_view content_hash,
                               int64_t size_bytes, const std::optional<std::string>& content_text, bool too_large) {
  // Sets last_seen_at to now. included, the paths and added_at are left untouched.
  c.prepare(
       "UPDATE inventory_items SET content_hash = ?1, size_bytes = ?2, last_seen_at = ?3, content_text = ?4, "
       "content_too_large = ?5 WHERE id = ?6")
      .bind_all(content_hash, size_bytes, now_rfc3339(), content_text, too_large, item_id)
      .execute();
}

DriftEvent get_drift_event(Connection& c, std::string_view event_id) {
  auto events = query_drift_events(c, fmt::format("SELECT {} FROM drift_events WHERE id = ?1", kDriftColumns),
                                   std::string(event_id));
  if (events.empty()) throw DbError::not_found();
  return std::move(events.front());
}

std::vector<DriftEvent> list_drift_events(Connection& c, const std::optional<std::string>& project_id,
                                          bool only_unresolved) {
  std::string where;
  // Picks one of four WHERE clauses. ?1 appears exactly when project_id is set, which matches
  // query_drift_events binding ?1 only then. For example, project "p1" with only_unresolved false
  // gives "WHERE project_id = ?1 ", bound to "p1". With neither set there is no WHERE and nothing
  // is bound. The trailing space keeps each clause apart from ORDER BY.
  if (project_id && only_unresolved) {
    where = "WHERE project_id = ?1 AND resolved_at IS NULL ";
  } else if (project_id) {
    where = "WHERE project_id = ?1 ";
  } else if (only_unresolved) {
    where = "WHERE resolved_at IS NULL ";
  }
  return query_drift_events(c, fmt::format("SELECT {} FROM drift_events {}ORDER BY detected_at DESC", kDriftColumns, where),
                            project_id);
}

DriftEvent insert_drift_event(Connection& c, std::string_view inventory_item_id, std::string_view project_id,
                              std::string_view rel_path, std::string_view kind,
                              const std::optional<std::string>& prev_hash, const std::optional<std::string>& new_hash,
                              const std::optional<std::string>& new_text, bool new_too_large) {
  // The returned event mirrors the inserted row, so callers need not read it back. resolved_at and
  // resolution start as nullopt and are written as literal NULLs, which is why twelve columns take
  // ten placeholders.
  DriftEvent e{uuid_v4(), std::string(inventory_item_id), std::string(project_id), std::string(rel_path),
               std::string(kind), now_rfc3339(), std::nullopt, std::nullopt, prev_hash, new_hash, new_text,
               new_too_large};
  c.prepare(fmt::format("INSERT INTO drift_events ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, NULL, ?7, ?8, ?9, ?10)",
                        kDriftColumns))
      .bind_all(e.id, e.inventory_item_id, e.project_id, e.rel_path, e.kind, e.detected_at, e.prev_hash, e.new_hash,
                e.new_text, e.new_too_large)
      .execute();
  return e;
}

}  // namespace dm::db
