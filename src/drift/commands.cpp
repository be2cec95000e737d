#include "drift/commands.h"

#include <fmt/format.h>
#include <set>

#include "drift/drift_check.h"
#include "drift/drift_rows.h"
#include "drift/watcher.h"
#include "projects/project_rows.h"
#include "util/errors.h"
#include "util/log.h"

namespace dm::drift {

namespace fs = std::filesystem;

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

namespace {

// A check of a project reads below its folder (or, for a project the portfolio does not hold,
// below the folders its rows name). One that is missing or refused fails the check with the
// reason, rather than answering as though the files in it had been looked at.
void require_project_folders(const ProjectFolderRule& rule, const std::string& project_id,
                             const ProjectFolderPaths& folders, const std::vector<projects::InventoryItem>& items) {
  std::set<std::string> needed;
  if (const auto known = folders.find(project_id); known != folders.end()) {
    needed.insert(known->second);
  } else {
    for (const auto& item : items)
      if (const auto place = tracked_place(item, folders)) needed.insert(place->folder);
  }
  TrackedFileReader reader(rule);
  for (const std::string& folder : needed) {
    if (!reader.project(folder)) throw CommandError(fmt::format("Drift was not checked: {}", reader.refusal(folder)));
  }
}

// Checks every included item of the project; each one that could not be judged goes to
// `unchecked` when given. Answers how many items were checked.
size_t check_project(AppState& state, const std::string& project_id, std::vector<UncheckedFile>* unchecked) {
  std::vector<projects::InventoryItem> items;
  ProjectFolderPaths folders;
  {
    auto db = state.lock_db();
    items = list_included_tracked_items(*db, project_id);  // what the check compares, no texts
    folders = project_folder_paths(*db);
  }
  const ProjectFolderRule rule = folder_rule_of(state);
  require_project_folders(rule, project_id, folders, items);
  check_inventory_items(*state.db, rule, items, unchecked);
  return items.size();
}

}  // namespace

JsonText refresh_drift_for_project(AppState& state, const std::string& project_id) {
  check_project(state, project_id, nullptr);
  auto db = state.lock_db();
  auto stmt = prepare_drift_events(*db, project_id, true);
  return drift_event_rows_json(stmt);
}

DriftCheckReport check_drift_for_project(AppState& state, const std::string& project_id) {
  DriftCheckReport report;
  const size_t tracked = check_project(state, project_id, &report.unchecked);
  report.checked = static_cast<int64_t>(tracked - report.unchecked.size());
  auto db = state.lock_db();
  report.events = list_drift_events(*db, project_id, true);
  return report;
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
  diff.detected_at = event.detected_at;
  return diff;
}

namespace {

// The event's captured content becomes the item's accepted content, with the size the row took
// when the event was raised (the row is not written while its event is open). A deletion takes
// nothing; neither does an event whose item is gone.
void take_event_content(db::Connection& c, const DriftEvent& event) {
  if (!event.new_hash) return;
  const std::optional<projects::InventoryItem> item = find_tracked_item(c, event.inventory_item_id);
  if (!item) return;
  projects::update_inventory_snapshot(c, item->id, *event.new_hash, item->size_bytes, event.new_text,
                                      event.new_too_large);
}

// The hash of bytes the application wrote over the event's file after the event was raised:
// while an event is open the row's hash follows the file, and the event holds what the last
// outside change left there, so a row whose hash differs from that was last written by the
// application itself.
std::optional<std::string> own_bytes_after(const DriftEvent& event, const projects::InventoryItem& item) {
  const std::optional<std::string>& outside = event.kind == "deleted" ? event.prev_hash : event.new_hash;
  if (item.content_hash == outside) return std::nullopt;
  return item.content_hash;
}

// Looks at a resolved event's file once more, without the lock, and records what changed since
// the event was raised. A file holding the application's own latest bytes gives the row those
// bytes, whichever resolution was chosen, and raises nothing. A file that still holds what the
// row now has is left alone (the row keeps the text the resolution gave it), and so is a file
// still gone after a resolved deletion; a file back after one is judged (which also ends the
// accepted absence).
void recheck_resolved_item(AppState& state, AppHandle& app, const DriftEvent& resolved,
                           const projects::InventoryItem& item, const std::optional<std::string>& own_hash) {
  try {
    const auto seen = observe_tracked_item(*state.db, folder_rule_of(state), item);
    if (!seen) return;
    if (own_hash && !seen->gone && seen->snapshot.hash == *own_hash) {
      const projects::FileSnapshot& own = seen->snapshot;
      auto db = state.lock_db();
      projects::update_inventory_snapshot(*db, item.id, own.hash, static_cast<int64_t>(own.size), own.text,
                                          own.too_large);
      return;
    }
    const bool settled =
        seen->gone ? resolved.kind == "deleted" : seen->snapshot.hash == item.content_hash && !item.missing_accepted;
    if (settled) return;
    const auto events = check_inventory_items(*state.db, folder_rule_of(state), {item});
    if (!events.empty()) app.emit(kDriftRecordedEvent, drift_recorded_payload(events));
  } catch (const std::exception& e) {
    // The resolution stands; the next change or refresh records what was missed here.
    log::warn(kDriftLogTarget, "checking {} after its resolution failed: {}", item.rel_path, e.what());
  }
}

}  // namespace

void mark_drift_resolved(AppState& state, AppHandle& app, const std::string& event_id, const std::string& resolution) {
  if (resolution != kKeepCurrent && resolution != kTakeFromDisk) {
    throw CommandError(fmt::format("invalid resolution '{}': must be 'keep_current' or 'take_from_disk'", resolution));
  }
  std::optional<DriftEvent> resolved;
  std::optional<projects::InventoryItem> item;
  std::optional<std::string> own_hash;
  {
    auto db = state.lock_db();
    db::Transaction tx(*db);
    // An unknown or already closed event changes nothing, and the call still succeeds.
    std::optional<DriftEvent> event = find_drift_event(*db, event_id);
    if (event && !event->resolved_at) {
      if (const auto before = find_tracked_item(*db, event->inventory_item_id))
        own_hash = own_bytes_after(*event, *before);
      if (resolution == kTakeFromDisk) take_event_content(*db, *event);
      // Either way the user has seen the file gone: its absence is not raised again.
      if (event->kind == "deleted") set_missing_accepted(*db, event->inventory_item_id, true);
      close_drift_event(*db, event_id, resolution);
      item = find_tracked_item(*db, event->inventory_item_id);
      resolved = std::move(event);
    }
    tx.commit();
  }
  if (resolved && item && item->included) recheck_resolved_item(state, app, *resolved, *item, own_hash);
}

void register_drift_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("get_drift_events", K::Asynchronous, get_drift_events, {"projectId", "onlyUnresolved"});
  table.add("get_drift_summary", K::Asynchronous, get_drift_summary, {});
  table.add("refresh_drift_for_project", K::Asynchronous, refresh_drift_for_project, {"projectId"});
  table.add("check_drift_for_project", K::Asynchronous, check_drift_for_project, {"projectId"});
  table.add("get_drift_diff", K::Asynchronous, get_drift_diff, {"eventId"});
  table.add("mark_drift_resolved", K::Asynchronous, mark_drift_resolved, {"eventId", "resolution"});
  register_drift_watcher_commands(table);
}

}  // namespace dm::drift
