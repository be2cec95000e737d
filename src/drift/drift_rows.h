// Row functions over drift events.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "drift/records.h"
#include "projects/records.h"
#include "util/json_writer.h"

namespace dm::drift {

inline constexpr std::string_view kDriftColumns =
    "id, inventory_item_id, project_id, rel_path, kind, detected_at, resolved_at, resolution, prev_hash, new_hash, "
    "new_text, new_too_large";

// Drift events.
// The event with this id: none when there is no such row; get_ throws DbError::not_found() instead.
std::optional<DriftEvent> find_drift_event(db::Connection& c, std::string_view event_id);
DriftEvent get_drift_event(db::Connection& c, std::string_view event_id);
std::vector<DriftEvent> list_drift_events(db::Connection& c, const std::optional<std::string>& project_id,
                                          bool only_unresolved);
// The same listing as a statement still to be stepped, for drift_event_rows_json.
db::Statement prepare_drift_events(db::Connection& c, const std::optional<std::string>& project_id,
                                   bool only_unresolved);
// The statement's rows written straight to JSON text: byte for byte dump_json of the records.
JsonText drift_event_rows_json(db::Statement& stmt);
// What a new event records; the row gets its id and detection time on insert.
struct NewDriftEvent {
  std::string_view inventory_item_id{};
  std::string_view project_id{};
  std::string_view rel_path{};
  std::string_view kind{};
  std::optional<std::string> prev_hash{};
  std::optional<std::string> new_hash{};
  std::optional<std::string> new_text{};
  bool new_too_large = false;
};
DriftEvent insert_drift_event(db::Connection& c, NewDriftEvent event);

// The inventory item's open event (an item has at most one), if any.
std::optional<DriftEvent> find_open_drift_event(db::Connection& c, std::string_view item_id);
// Writes what an open event captured (kind, new_hash, new_text, new_too_large) as `event` holds it.
void update_open_drift_event(db::Connection& c, const DriftEvent& event);
// Whether the inventory item has an event that is not resolved yet.
bool has_open_drift_event(db::Connection& c, std::string_view item_id);
// Open events per project, in the order the database yields them.
std::vector<DriftSummary> list_drift_summaries(db::Connection& c);
// Closes an open event; an unknown or closed one is left as it is. Answers whether a row changed.
bool close_drift_event(db::Connection& c, std::string_view event_id, std::string_view resolution);
// The item's hash follows the file; its text stays that of the last accepted content.
void update_inventory_hash(db::Connection& c, std::string_view item_id, std::string_view content_hash,
                           int64_t size_bytes);
// Whether the item's file is missing with the user's consent (a resolved deletion), or seen again.
void set_missing_accepted(db::Connection& c, std::string_view item_id, bool accepted);

DriftEvent map_drift_row(const db::Statement& row);

// A tracked row as the drift check compares it: id, project, paths, inclusion, hash, size,
// whether a text is stored and whether its file's absence is accepted. The stored text itself
// is never read: `content_text` is an empty text when the row has one, and none when it has
// none. None when there is no such row.
std::optional<projects::InventoryItem> find_tracked_item(db::Connection& c, std::string_view item_id);
// The project's included rows in the same form, ordered by rel_path.
std::vector<projects::InventoryItem> list_included_tracked_items(db::Connection& c, std::string_view project_id);
// Every project's included rows in the same form, ordered by project and rel_path.
std::vector<projects::InventoryItem> list_all_included_tracked_items(db::Connection& c);

}  // namespace dm::drift
