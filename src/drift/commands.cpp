#include "drift/commands.h"

#include <fmt/format.h>

#include "drift/drift_check.h"
#include "drift/drift_rows.h"
#include "drift/watcher.h"
#include "projects/project_rows.h"
#include "util/errors.h"

namespace dm::drift {

JsonText get_drift_events(AppState& state, const std::optional<std::string>& project_id,
                          const std::optional<bool>& only_unresolved) {
  auto db = state.lock_db();
  auto stmt = prepare_drift_events(*db, project_id, only_unresolved.value_or(true));
  return drift_event_rows_json(stmt);
}

std::vector<DriftSummary> get_drift_summary(AppState& state) {
  auto db = state.lock_db();
  return list_drift_summaries(*db);
}

JsonText refresh_drift_for_project(AppState& state, const std::string& project_id) {
  std::vector<projects::InventoryItem> items;
  {
    auto db = state.lock_db();
    items = list_included_tracked_items(*db, project_id);  // what the check compares, no texts
  }
  check_inventory_items(*state.db, items);
  auto db = state.lock_db();
  auto stmt = prepare_drift_events(*db, project_id, true);
  return drift_event_rows_json(stmt);
}

DriftDiff get_drift_diff(AppState& state, const std::string& event_id) {
  auto db = state.lock_db();
  const DriftEvent event = get_drift_event(*db, event_id);
  const std::optional<projects::InventoryItem> item = projects::find_inventory_item(*db, event.inventory_item_id);
  DriftDiff diff;
  diff.event_id = event.id;
  diff.rel_path = event.rel_path;
  diff.kind = event.kind;
  if (item) {
    diff.prev_text = item->content_text;
    diff.prev_too_large = item->content_too_large;
  }
  diff.new_text = event.new_text;
  diff.new_too_large = event.new_too_large;
  diff.prev_missing = !diff.prev_text && !diff.prev_too_large;
  return diff;
}

namespace {

// The file as it is on disk now, for taking it into a "modified" event's item: none when the
// event is not an open modification, its item is gone, or the file cannot be read.
std::optional<projects::FileSnapshot> disk_content_for(AppState& state, const std::string& event_id) {
  std::string path;
  {
    auto db = state.lock_db();
    const std::optional<DriftEvent> event = find_drift_event(*db, event_id);
    if (!event || event->resolved_at || !event->new_hash) return std::nullopt;
    const std::optional<projects::InventoryItem> item = projects::find_inventory_item(*db, event->inventory_item_id);
    if (!item) return std::nullopt;
    path = item->abs_path;
  }
  auto seen = observe_tracked_file(path);
  if (!seen || seen->gone) return std::nullopt;
  return std::move(seen->snapshot);
}

// The file becomes the item's accepted content: as it is on disk now, so the row and the file
// agree and nothing drifts afterwards; the content captured with the event when the file
// cannot be read any more. Only an open event does this: an event closed earlier must not
// bring its old content back.
void take_event_content(db::Connection& c, const std::string& event_id,
                        const std::optional<projects::FileSnapshot>& disk) {
  // An unknown event or a vanished item takes nothing: the event is still closed below.
  const std::optional<DriftEvent> event = find_drift_event(c, event_id);
  if (!event || event->resolved_at || !event->new_hash) return;  // a deletion leaves the inventory as it is
  const std::optional<projects::InventoryItem> item = projects::find_inventory_item(c, event->inventory_item_id);
  if (!item) return;
  if (disk) {
    projects::update_inventory_snapshot(c, item->id, disk->hash, static_cast<int64_t>(disk->size), disk->text,
                                        disk->too_large);
  } else {
    projects::update_inventory_snapshot(c, item->id, *event->new_hash, item->size_bytes, event->new_text,
                                        event->new_too_large);
  }
}

}  // namespace

void mark_drift_resolved(AppState& state, const std::string& event_id, const std::string& resolution) {
  if (resolution != kKeepCurrent && resolution != kTakeFromDisk) {
    throw CommandError(fmt::format("invalid resolution '{}': must be 'keep_current' or 'take_from_disk'", resolution));
  }
  // The file is read before the lock is taken for the writes.
  const auto disk = resolution == kTakeFromDisk ? disk_content_for(state, event_id) : std::nullopt;
  auto db = state.lock_db();
  db::Transaction tx(*db);
  if (resolution == kTakeFromDisk) take_event_content(*db, event_id, disk);
  close_drift_event(*db, event_id, resolution);
  tx.commit();
}

void register_drift_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("get_drift_events", K::Asynchronous, get_drift_events, {"projectId", "onlyUnresolved"});
  table.add("get_drift_summary", K::Asynchronous, get_drift_summary, {});
  table.add("refresh_drift_for_project", K::Asynchronous, refresh_drift_for_project, {"projectId"});
  table.add("get_drift_diff", K::Asynchronous, get_drift_diff, {"eventId"});
  table.add("mark_drift_resolved", K::Asynchronous, mark_drift_resolved, {"eventId", "resolution"});
  register_drift_watcher_commands(table);
}

}  // namespace dm::drift
