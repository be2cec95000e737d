/*
 * Turns rows of the drift_events and inventory_items tables into records and writes them back.
 * Every drift query selects kDriftColumns first and in that order, because map_drift_row and
 * drift_event_rows_json read the columns by their index. Tracked rows are read with
 * kTrackedColumns, which gives only whether a text is stored, never the text itself. Writes go
 * straight to their row, and event updates and closings touch only rows that are still open.
 */
#include "drift/drift_rows.h"

#include <fmt/format.h>

#include "util/json_writer.h"
#include "util/time.h"
#include "util/uuid.h"

namespace dm::drift {
namespace {

// Binds at most one parameter, always as ?1, and maps every row the statement yields.
std::vector<DriftEvent> query_drift_events(db::Connection& c, const std::string& sql,
                                           const std::optional<std::string>& param) {
  auto stmt = c.prepare(sql);
  if (param) stmt.bind(1, *param);
  std::vector<DriftEvent> out;
  while (stmt.step()) out.push_back(map_drift_row(stmt));
  return out;
}

}  // namespace

// Each index is that column's position in kDriftColumns, so a query that lists other columns first
// would map the wrong fields.
DriftEvent map_drift_row(const db::Statement& row) {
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

std::optional<DriftEvent> find_drift_event(db::Connection& c, std::string_view event_id) {
  auto events = query_drift_events(c, fmt::format("SELECT {} FROM drift_events WHERE id = ?1", kDriftColumns),
                                   std::string(event_id));
  // The lookup is by id, so at most the first row found is taken.
  if (events.empty()) return std::nullopt;
  return std::move(events.front());
}

DriftEvent get_drift_event(db::Connection& c, std::string_view event_id) {
  std::optional<DriftEvent> event = find_drift_event(c, event_id);
  if (!event) throw DbError::not_found();
  return std::move(*event);
}

db::Statement prepare_drift_events(db::Connection& c, const std::optional<std::string>& project_id,
                                   bool only_unresolved) {
  std::string where;
  // Each clause ends in a space because the format string below writes "{}ORDER BY" directly after
  // it. With a project and only_unresolved, the query reads "... FROM drift_events WHERE
  // project_id = ?1 AND resolved_at IS NULL ORDER BY detected_at DESC".
  if (project_id && only_unresolved) {
    where = "WHERE project_id = ?1 AND resolved_at IS NULL ";
  } else if (project_id) {
    where = "WHERE project_id = ?1 ";
  } else if (only_unresolved) {
    where = "WHERE resolved_at IS NULL ";
  }
  auto stmt = c.prepare(fmt::format("SELECT {} FROM drift_events {}ORDER BY detected_at DESC", kDriftColumns, where));
  // ?1 appears in the query only when a project is given, so that is the only case with a value to
  // bind.
  if (project_id) stmt.bind(1, *project_id);
  return stmt;
}

std::vector<DriftEvent> list_drift_events(db::Connection& c, const std::optional<std::string>& project_id,
                                          bool only_unresolved) {
  auto stmt = prepare_drift_events(c, project_id, only_unresolved);
  std::vector<DriftEvent> out;
  while (stmt.step()) out.push_back(map_drift_row(stmt));
  return out;
}

namespace {

void optional_text_column(JsonWriter& w, const db::Statement& row, int column) {
  if (row.is_null(column)) {
    w.null();
  } else {
    w.string(row.text_view(column));
  }
}

}  // namespace

JsonText drift_event_rows_json(db::Statement& stmt) {
  // Member for member what to_json(DriftEvent) writes for map_drift_row of the same row; a
  // column map_drift_row refuses (a NULL where text must be) fails here the same way.
  JsonWriter w;
  w.begin_array();
  while (stmt.step()) {
    w.begin_object();
    static constexpr std::string_view kText[] = {"id",   "inventory_item_id", "project_id", "rel_path",
                                                 "kind", "detected_at"};
    // Keys 0 to 5 are the text columns in kDriftColumns order. text_view writes them without
    // copying them into a DriftEvent first.
    for (int i = 0; i < 6; ++i) {
      w.key(kText[i]);
      w.string(stmt.text_view(i));
    }
    static constexpr std::string_view kOptional[] = {"resolved_at", "resolution", "prev_hash", "new_hash", "new_text"};
    // Columns 6 to 10 may be NULL, and optional_text_column writes NULL as a JSON null, as an
    // empty optional would be written.
    for (int i = 0; i < 5; ++i) {
      w.key(kOptional[i]);
      optional_text_column(w, stmt, 6 + i);
    }
    w.key("new_too_large");
    w.boolean(stmt.flag(11));
    w.end_object();
  }
  w.end_array();
  return {w.take()};
}

DriftEvent insert_drift_event(db::Connection& c, NewDriftEvent event) {
  // NewDriftEvent holds views into the caller's strings, so they are copied here. A new event
  // always starts unresolved.
  DriftEvent e{.id = uuid_v4(),
               .inventory_item_id = std::string(event.inventory_item_id),
               .project_id = std::string(event.project_id),
               .rel_path = std::string(event.rel_path),
               .kind = std::string(event.kind),
               .detected_at = now_rfc3339(),
               .resolved_at = std::nullopt,
               .resolution = std::nullopt,
               .prev_hash = std::move(event.prev_hash),
               .new_hash = std::move(event.new_hash),
               .new_text = std::move(event.new_text),
               .new_too_large = event.new_too_large};
  // resolved_at and resolution are written as literal NULLs, so ?7 to ?10 bind prev_hash,
  // new_hash, new_text and new_too_large in that order.
  c.prepare(fmt::format("INSERT INTO drift_events ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, NULL, ?7, ?8, ?9, ?10)",
                        kDriftColumns))
      .bind_all(e.id, e.inventory_item_id, e.project_id, e.rel_path, e.kind, e.detected_at, e.prev_hash, e.new_hash,
                e.new_text, e.new_too_large)
      .execute();
  return e;
}

std::optional<DriftEvent> find_open_drift_event(db::Connection& c, std::string_view item_id) {
  // If more than one open event existed, the oldest by detected_at would be taken.
  auto stmt =
      c.prepare(fmt::format("SELECT {} FROM drift_events WHERE inventory_item_id = ?1 AND resolved_at IS NULL ORDER BY "
                            "detected_at ASC LIMIT 1",
                            kDriftColumns));
  stmt.bind(1, item_id);
  if (!stmt.step()) return std::nullopt;
  return map_drift_row(stmt);
}

void update_open_drift_event(db::Connection& c, const DriftEvent& event) {
  // The resolved_at IS NULL condition makes this change nothing when the event was closed
  // meanwhile. Its detection time and prev_hash are never rewritten.
  c.prepare(
       "UPDATE drift_events SET kind = ?1, new_hash = ?2, new_text = ?3, new_too_large = ?4 WHERE id = ?5 AND "
       "resolved_at IS NULL")
      .bind_all(event.kind, event.new_hash, event.new_text, event.new_too_large, event.id)
      .execute();
}

bool has_open_drift_event(db::Connection& c, std::string_view item_id) {
  // Checks only that such a row exists, without mapping it, which is cheaper than
  // find_open_drift_event.
  auto stmt = c.prepare("SELECT 1 FROM drift_events WHERE inventory_item_id = ?1 AND resolved_at IS NULL LIMIT 1");
  stmt.bind(1, item_id);
  return stmt.step();
}

std::vector<DriftSummary> list_drift_summaries(db::Connection& c) {
  auto stmt = c.prepare(
      "SELECT project_id, COUNT(*) AS unresolved_count FROM drift_events WHERE resolved_at IS NULL GROUP BY "
      "project_id");
  std::vector<DriftSummary> out;
  while (stmt.step()) out.push_back({stmt.text(0), stmt.int64(1)});
  return out;
}

bool close_drift_event(db::Connection& c, std::string_view event_id, std::string_view resolution) {
  // A second close of the same event matches no row and answers false, and its first resolution
  // and time stay.
  return c.prepare("UPDATE drift_events SET resolved_at = ?1, resolution = ?2 WHERE id = ?3 AND resolved_at IS NULL")
             .bind_all(now_rfc3339(), resolution, event_id)
             .execute() > 0;
}

namespace {

// Selecting "content_text IS NOT NULL" instead of the text keeps large stored texts out of memory.
// Column 7 becomes a 0/1 flag.
constexpr std::string_view kTrackedColumns =
    "id, project_id, rel_path, abs_path, included, content_hash, size_bytes, content_text IS NOT NULL, "
    "content_too_large, missing_accepted";

projects::InventoryItem map_tracked_row(const db::Statement& row) {
  projects::InventoryItem i;
  i.id = row.text(0);
  i.project_id = row.text(1);
  i.rel_path = row.text(2);
  i.abs_path = row.text(3);
  i.included = row.flag(4);
  i.content_hash = row.text(5);
  i.size_bytes = row.int64(6);
  // An empty text marks that the row has one stored. Comparing or writing it as the real content
  // would be wrong.
  if (row.flag(7)) i.content_text.emplace();
  i.content_too_large = row.flag(8);
  i.missing_accepted = row.flag(9);
  return i;
}

}  // namespace

std::optional<projects::InventoryItem> find_tracked_item(db::Connection& c, std::string_view item_id) {
  auto stmt = c.prepare(fmt::format("SELECT {} FROM inventory_items WHERE id = ?1", kTrackedColumns));
  stmt.bind(1, item_id);
  if (!stmt.step()) return std::nullopt;
  return map_tracked_row(stmt);
}

std::vector<projects::InventoryItem> list_included_tracked_items(db::Connection& c, std::string_view project_id) {
  // Ordered by rel_path, so rows in the same folder come next to each other.
  auto stmt = c.prepare(fmt::format(
      "SELECT {} FROM inventory_items WHERE project_id = ?1 AND included = 1 ORDER BY rel_path ASC", kTrackedColumns));
  stmt.bind(1, project_id);
  std::vector<projects::InventoryItem> out;
  while (stmt.step()) out.push_back(map_tracked_row(stmt));
  return out;
}

std::vector<projects::InventoryItem> list_all_included_tracked_items(db::Connection& c) {
  auto stmt = c.prepare(fmt::format(
      "SELECT {} FROM inventory_items WHERE included = 1 ORDER BY project_id ASC, rel_path ASC", kTrackedColumns));
  std::vector<projects::InventoryItem> out;
  while (stmt.step()) out.push_back(map_tracked_row(stmt));
  return out;
}

void update_inventory_hash(db::Connection& c, std::string_view item_id, std::string_view content_hash,
                           int64_t size_bytes) {
  // Also stamps last_seen_at and clears missing_accepted: a file hashed again is there, so any
  // accepted deletion of it ends. content_text and content_too_large are left as they were.
  c.prepare(
       "UPDATE inventory_items SET content_hash = ?1, size_bytes = ?2, last_seen_at = ?3, missing_accepted = 0 WHERE "
       "id = ?4")
      .bind_all(content_hash, size_bytes, now_rfc3339(), item_id)
      .execute();
}

void set_missing_accepted(db::Connection& c, std::string_view item_id, bool accepted) {
  // Changes only the flag; the hash, size and text stay.
  c.prepare("UPDATE inventory_items SET missing_accepted = ?1 WHERE id = ?2").bind_all(accepted, item_id).execute();
}

}  // namespace dm::drift
