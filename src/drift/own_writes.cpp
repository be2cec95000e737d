#include "drift/own_writes.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "drift/drift_rows.h"
#include "drift/watcher.h"
#include "projects/inventory.h"
#include "projects/project_rows.h"
#include "util/credential_files.h"
#include "util/log.h"

namespace dm::drift {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOwnWriteResolution = "keep_current";

// The spellings a row may hold for a written path: as written and fully resolved.
std::vector<std::string> spellings(const fs::path& path) {
  std::vector<std::string> out{path.native()};
  auto add = [&](const fs::path& other) {
    if (std::find(out.begin(), out.end(), other.native()) == out.end()) out.push_back(other.native());
  };
  add(path.lexically_normal());
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  if (!ec) add(resolved);
  return out;
}

std::vector<projects::InventoryItem> rows_tracking(db::Connection& c, const std::vector<std::string>& names) {
  std::vector<projects::InventoryItem> out;
  for (const auto& name : names) {
    for (auto& item : projects::query_inventory_items(
             c, fmt::format("SELECT {} FROM inventory_items WHERE abs_path = ?1", projects::kInventoryColumns), {name}))
      out.push_back(std::move(item));
  }
  return out;
}

// The item's open event, if any (an item has at most one): its id, captured hash and time.
struct OpenEvent {
  std::string id;
  std::optional<std::string> new_hash;
  std::string detected_at;
};

std::optional<OpenEvent> open_event_of(db::Connection& c, const std::string& item_id) {
  auto stmt = c.prepare(
      "SELECT id, new_hash, detected_at FROM drift_events WHERE inventory_item_id = ?1 AND resolved_at IS NULL "
      "ORDER BY detected_at ASC LIMIT 1");
  stmt.bind(1, item_id);
  if (!stmt.step()) return std::nullopt;
  return OpenEvent{stmt.text(0), stmt.optional_text(1), stmt.text(2)};
}

// Whether the open event was raised by the write itself: found after it began, holding what
// it wrote. Times are compared as text, which orders them (one formatter writes them all).
bool raised_by_this_write(const OpenEvent& event, const projects::FileSnapshot& written,
                          std::string_view written_since) {
  return event.new_hash == written.hash && event.detected_at >= written_since;
}

}  // namespace

void accept_own_writes(Locked<db::Connection>& db, const std::vector<fs::path>& paths, std::string_view written_since) {
  if (paths.empty()) return;
  db.assert_not_held("accepting the application's own writes");
  try {
    std::vector<std::vector<std::string>> names;
    names.reserve(paths.size());
    for (const auto& path : paths) names.push_back(spellings(path));
    // Which written paths are tracked at all: most deploys write files nobody tracks.
    std::vector<size_t> tracked;
    {
      auto conn = db.lock();
      for (size_t i = 0; i < paths.size(); ++i)
        if (!rows_tracking(*conn, names[i]).empty()) tracked.push_back(i);
    }
    if (tracked.empty()) return;
    std::vector<std::optional<projects::FileSnapshot>> snapshots;
    snapshots.reserve(tracked.size());
    for (const size_t i : tracked) snapshots.push_back(projects::file_snapshot(paths[i]));

    auto conn = db.lock();
    db::Transaction tx(*conn);
    for (size_t k = 0; k < tracked.size(); ++k) {
      const auto& snap = snapshots[k];
      if (!snap) continue;  // gone again already: the watcher reports that
      for (const auto& item : rows_tracking(*conn, names[tracked[k]])) {
        if (const auto open = open_event_of(*conn, item.id)) {
          // An outside change waiting for the user: neither the row nor the event changes.
          if (!raised_by_this_write(*open, *snap, written_since)) continue;
          close_drift_event(*conn, open->id, kOwnWriteResolution);
        }
        // A credential file keeps no text under any name it is reached by.
        const bool secret = is_credential_file(fs::path(item.abs_path));
        projects::update_inventory_snapshot(*conn, item.id, snap->hash, static_cast<int64_t>(snap->size),
                                            secret ? std::nullopt : snap->text, snap->too_large);
      }
    }
    tx.commit();
  } catch (const std::exception& e) {
    log::warn(kDriftLogTarget, "inventory not updated after the application's own write: {}", e.what());
  }
}

}  // namespace dm::drift
