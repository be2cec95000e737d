// Shared row functions over the project-side tables: registered projects and assignments,
// deployment history, portfolio projects and todos, inventory items and drift events.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "model/project.h"

namespace dm::db {

// Shared by map_drift_row, every drift SELECT and the INSERT in insert_drift_event. Reordering it
// means changing the mapper's positions and that VALUES list together.
inline constexpr std::string_view kDriftColumns =
    "id, inventory_item_id, project_id, rel_path, kind, detected_at, resolved_at, resolution, prev_hash, new_hash, "
    "new_text, new_too_large";
// Read by position in map_inventory_row, so any query built from it keeps positions 0-12 aligned
// with that mapper.
inline constexpr std::string_view kInventoryColumns =
    "id, project_id, provider, artifact_type, rel_path, abs_path, included, content_hash, size_bytes, last_seen_at, "
    "added_at, content_text, content_too_large";

// Registered projects.
Project get_project_with_skills(Connection& c, std::string_view project_id);
// Newest projects first, each with its skill assignments filled in.
std::vector<Project> list_projects_with_skills(Connection& c);
// Pairs each project that has the skill assigned with that assignment's pinned flag.
std::vector<std::pair<Project, bool>> list_projects_for_skill(Connection& c, std::string_view skill_id);

// Deployment history.
void insert_deployment_log(Connection& c, std::string_view skill_id, std::string_view skill_name,
                           std::string_view project_path, std::string_view project_name, std::string_view platform,
                           std::string_view version, std::string_view action);
// Newest deployments first, matched on the exact stored path text.
std::vector<DeploymentRow> list_deployments_for_project_path(Connection& c, std::string_view project_path);

// Portfolio.
std::vector<V2Project> list_v2_project_rows(Connection& c);
// Open items first, then from high priority to low, then the newest.
std::vector<TodoItem> list_project_todos(Connection& c, std::string_view project_id);

// Inventory. `sql` must select kInventoryColumns in order; parameters bind ?1, ?2, ...
std::vector<InventoryItem> query_inventory_items(Connection& c, std::string_view sql,
                                                 const std::vector<std::string>& params);
// Throws DbError::not_found when no item has the id.
InventoryItem get_inventory_item(Connection& c, std::string_view item_id);
std::vector<InventoryItem> list_inventory_items(Connection& c, std::string_view project_id);
// Also stamps last_seen_at with the current time.
void update_inventory_snapshot(Connection& c, std::string_view item_id, std::string_view content_hash,
                               int64_t size_bytes, const std::optional<std::string>& content_text, bool too_large);

// Drift events.
DriftEvent get_drift_event(Connection& c, std::string_view event_id);
// A null project_id covers every project. only_unresolved keeps only events whose resolved_at is
// NULL.
std::vector<DriftEvent> list_drift_events(Connection& c, const std::optional<std::string>& project_id,
                                          bool only_unresolved);
// Returns the stored event with its new id and detection time. It starts unresolved.
DriftEvent insert_drift_event(Connection& c, std::string_view inventory_item_id, std::string_view project_id,
                              std::string_view rel_path, std::string_view kind,
                              const std::optional<std::string>& prev_hash, const std::optional<std::string>& new_hash,
                              const std::optional<std::string>& new_text, bool new_too_large);

// Exposed so other queries that select the same column lists can reuse the mappers.
InventoryItem map_inventory_row(const Statement& row);
DriftEvent map_drift_row(const Statement& row);

}  // namespace dm::db
