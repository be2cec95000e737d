// Row functions over the portfolio: portfolio projects, todos and inventory items.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "projects/records.h"
#include "util/json_writer.h"

namespace dm::projects {

inline constexpr std::string_view kInventoryColumns =
    "id, project_id, provider, artifact_type, rel_path, abs_path, included, content_hash, size_bytes, last_seen_at, "
    "added_at, content_text, content_too_large";

// Portfolio.
std::vector<PortfolioProject> list_portfolio_project_rows(db::Connection& c);
// The folder of every portfolio project, by id.
std::map<std::string, std::string> portfolio_project_paths(db::Connection& c);
std::vector<TodoItem> list_project_todos(db::Connection& c, std::string_view project_id);

// Inventory. `sql` must select kInventoryColumns in order; parameters bind ?1, ?2, ...
std::vector<InventoryItem> query_inventory_items(db::Connection& c, std::string_view sql,
                                                 const std::vector<std::string>& params);
// The item with this id: none when there is no such row; get_ throws DbError::not_found() instead.
std::optional<InventoryItem> find_inventory_item(db::Connection& c, std::string_view item_id);
InventoryItem get_inventory_item(db::Connection& c, std::string_view item_id);
std::vector<InventoryItem> list_inventory_items(db::Connection& c, std::string_view project_id);
// The same listing as a statement still to be stepped, and its rows written straight to JSON
// text (byte for byte dump_json of the records).
db::Statement prepare_inventory_items(db::Connection& c, std::string_view project_id);
JsonText inventory_rows_json(db::Statement& stmt);
// (rel_path, content_hash) of a project's included items, ordered by rel_path: what a
// comparison of projects needs, without the snapshots.
std::vector<std::pair<std::string, std::string>> list_included_inventory_hashes(db::Connection& c,
                                                                                std::string_view project_id);
// The row takes a snapshot of its file as seen (which also ends an accepted deletion).
void update_inventory_snapshot(db::Connection& c, std::string_view item_id, std::string_view content_hash,
                               int64_t size_bytes, const std::optional<std::string>& content_text, bool too_large);

InventoryItem map_inventory_row(const db::Statement& row);

}  // namespace dm::projects
