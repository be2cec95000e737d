/*
 * Maps rows of v2_projects, project_todos and inventory_items to records, and inventory rows
 * straight to JSON text. Inventory queries select kInventoryColumns, so column positions 0 to 12
 * are fixed. map_inventory_row and inventory_rows_json both read by these indices, and a change to
 * the column list must be matched in both. Listings have fixed orders, so callers and comparisons
 * see rows in a stable sequence.
 */
#include "projects/project_rows.h"

#include <fmt/format.h>

#include "util/json_writer.h"
#include "util/time.h"

namespace dm::projects {

// The indices follow kInventoryColumns. content_text at 11 is nullable and becomes an empty
// optional; content_too_large at 12 is read as a flag.
InventoryItem map_inventory_row(const db::Statement& row) {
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

std::vector<PortfolioProject> list_portfolio_project_rows(db::Connection& c) {
  // The nine columns fill the record in SELECT order, with health_score the only nullable one; the
  // newest scan comes first.
  auto stmt = c.prepare(
      "SELECT id, name, path, has_git, providers_json, total_artifacts, health_score, last_scanned, created_at FROM "
      "v2_projects ORDER BY last_scanned DESC");
  std::vector<PortfolioProject> out;
  while (stmt.step()) {
    out.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.flag(3), stmt.text(4), stmt.int32(5),
                   stmt.optional_int32(6), stmt.text(7), stmt.text(8)});
  }
  return out;
}

std::map<std::string, std::string> portfolio_project_paths(db::Connection& c) {
  // Keyed by id, so each project appears once.
  auto stmt = c.prepare("SELECT id, path FROM v2_projects");
  std::map<std::string, std::string> out;
  while (stmt.step()) out.emplace(stmt.text(0), stmt.text(1));
  return out;
}

std::vector<TodoItem> list_project_todos(db::Connection& c, std::string_view project_id) {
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

std::vector<InventoryItem> query_inventory_items(db::Connection& c, std::string_view sql,
                                                 const std::vector<std::string>& params) {
  auto stmt = c.prepare(sql);
  // Parameters bind as text to ?1, ?2 and onward, in vector order.
  for (size_t i = 0; i < params.size(); ++i) stmt.bind(static_cast<int>(i + 1), params[i]);
  std::vector<InventoryItem> out;
  while (stmt.step()) out.push_back(map_inventory_row(stmt));
  return out;
}

std::optional<InventoryItem> find_inventory_item(db::Connection& c, std::string_view item_id) {
  auto items = query_inventory_items(c, fmt::format("SELECT {} FROM inventory_items WHERE id = ?1", kInventoryColumns),
                                     {std::string(item_id)});
  // No row gives nullopt; if several rows match, the first is taken.
  if (items.empty()) return std::nullopt;
  return std::move(items.front());
}

InventoryItem get_inventory_item(db::Connection& c, std::string_view item_id) {
  std::optional<InventoryItem> item = find_inventory_item(c, item_id);
  if (!item) throw DbError::not_found();
  return std::move(*item);
}

std::vector<InventoryItem> list_inventory_items(db::Connection& c, std::string_view project_id) {
  auto stmt = prepare_inventory_items(c, project_id);
  std::vector<InventoryItem> out;
  while (stmt.step()) out.push_back(map_inventory_row(stmt));
  return out;
}

// The statement is returned bound but not yet stepped; the caller steps it while c is still open.
db::Statement prepare_inventory_items(db::Connection& c, std::string_view project_id) {
  auto stmt = c.prepare(
      fmt::format("SELECT {} FROM inventory_items WHERE project_id = ?1 ORDER BY rel_path ASC", kInventoryColumns));
  stmt.bind(1, project_id);
  return stmt;
}

JsonText inventory_rows_json(db::Statement& stmt) {
  // Member for member what to_json(InventoryItem) writes for map_inventory_row of the same row.
  static constexpr std::string_view kText[] = {"id", "project_id", "provider", "artifact_type", "rel_path", "abs_path"};
  JsonWriter w;
  w.begin_array();
  while (stmt.step()) {
    w.begin_object();
    // Columns 0 to 5 are written as strings under the names in kText, in column order.
    for (int i = 0; i < 6; ++i) {
      w.key(kText[i]);
      w.string(stmt.text_view(i));
    }
    w.key("included");
    w.boolean(stmt.flag(6));
    w.key("content_hash");
    w.string(stmt.text_view(7));
    w.key("size_bytes");
    w.integer(stmt.int64(8));
    w.key("last_seen_at");
    w.string(stmt.text_view(9));
    w.key("added_at");
    w.string(stmt.text_view(10));
    w.key("content_text");
    // A NULL content_text is written as JSON null, not as an empty string.
    if (stmt.is_null(11)) {
      w.null();
    } else {
      w.string(stmt.text_view(11));
    }
    w.key("content_too_large");
    w.boolean(stmt.flag(12));
    w.end_object();
  }
  w.end_array();
  return {w.take()};
}

std::vector<std::pair<std::string, std::string>> list_included_inventory_hashes(db::Connection& c,
                                                                                std::string_view project_id) {
  // Only rows with included = 1 are returned, ordered by rel_path.
  auto st = c.prepare(
      "SELECT rel_path, content_hash FROM inventory_items WHERE project_id = ?1 AND included = 1 ORDER BY rel_path "
      "ASC");
  st.bind(1, project_id);
  std::vector<std::pair<std::string, std::string>> out;
  while (st.step()) out.emplace_back(st.text(0), st.text(1));
  return out;
}

void update_inventory_snapshot(db::Connection& c, std::string_view item_id, std::string_view content_hash,
                               int64_t size_bytes, const std::optional<std::string>& content_text, bool too_large) {
  // last_seen_at takes the current time, and missing_accepted is cleared to 0 whatever its value
  // was.
  c.prepare(
       "UPDATE inventory_items SET content_hash = ?1, size_bytes = ?2, last_seen_at = ?3, content_text = ?4, "
       "content_too_large = ?5, missing_accepted = 0 WHERE id = ?6")
      .bind_all(content_hash, size_bytes, now_rfc3339(), content_text, too_large, item_id)
      .execute();
}

}  // namespace dm::projects
