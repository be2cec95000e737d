#include "drift/own_writes.h"

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "drift/drift_rows.h"
#include "drift/file_ids.h"
#include "drift/watcher.h"
#include "projects/project_rows.h"
#include "util/credential_files.h"
#include "util/log.h"
#include "util/path_guard.h"

namespace dm::drift {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOwnWriteResolution = "keep_current";

std::optional<FileId> file_id(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

struct RowPath {
  std::string id;
  std::string abs_path;
};

// Every row's id and path, included or not: a row the user excluded still takes the write, so
// it is current when it is included again.
std::vector<RowPath> row_paths(Locked<db::Connection>& db) {
  auto conn = db.lock();
  auto stmt = conn->prepare("SELECT id, abs_path FROM inventory_items");
  std::vector<RowPath> out;
  while (stmt.step()) out.push_back({stmt.text(0), stmt.text(1)});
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

// Whether the open event was raised by the write itself: found after it began, holding the
// bytes it wrote. Times are compared as text, which orders them (one formatter writes them all).
bool raised_by_this_write(const OpenEvent& event, const projects::FileSnapshot& written,
                          std::string_view written_since) {
  return event.new_hash == written.hash && event.detected_at >= written_since;
}

// A row that leads to a written file, with the path it was matched by.
struct Match {
  RowPath row;
  const OwnWrite* write;
};

// The rows that lead to a written file: those in the same folder (by device and inode) under the
// same name, and those in that folder whose own name is a link to the written file (CLAUDE.md
// kept as a link to AGENTS.md). Each distinct folder of the rows is looked at once; a row's own
// file only when its folder holds a written file under another name.
std::vector<Match> rows_written(const std::vector<RowPath>& rows, const std::vector<OwnWrite>& writes) {
  struct Written {
    std::string name;
    std::optional<FileId> file;
    const OwnWrite* write;
  };
  std::unordered_map<FileId, std::vector<Written>, FileIdHash> written_in;
  for (const OwnWrite& w : writes) {
    const auto [folder, name] = folder_and_name(w.path.native());
    const auto folder_id = file_id(std::string(folder).c_str());
    if (folder_id) written_in[*folder_id].push_back({std::string(name), file_id(w.path.c_str()), &w});
  }
  std::unordered_map<std::string_view, std::optional<FileId>> folder_ids;
  std::vector<Match> out;
  for (const RowPath& row : rows) {
    const auto [folder, name] = folder_and_name(row.abs_path);
    auto [known, fresh] = folder_ids.try_emplace(folder);
    if (fresh) known->second = file_id(std::string(folder).c_str());
    if (!known->second) continue;
    const auto in_folder = written_in.find(*known->second);
    if (in_folder == written_in.end()) continue;
    // A file written twice holds the later bytes.
    const Written* match = nullptr;
    for (const Written& w : in_folder->second)
      if (w.name == name) match = &w;
    if (!match) {
      const auto row_file = file_id(row.abs_path.c_str());
      for (const Written& w : in_folder->second)
        if (row_file && w.file == row_file) match = &w;
    }
    if (match) out.push_back({row, match->write});
  }
  return out;
}

// Resolves each distinct folder of the rows once: the real folders rows track files in.
std::vector<std::string> real_row_folders(const std::vector<RowPath>& rows) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> out;
  for (const RowPath& row : rows) {
    const std::string_view folder = folder_and_name(row.abs_path).first;
    if (!seen.insert(folder).second) continue;
    const fs::path spelled{std::string(folder)};
    out.push_back(canonicalize_lenient(spelled).value_or(spelled.lexically_normal()).native());
  }
  return out;
}

}  // namespace

OwnWrite own_write(fs::path path, std::string_view bytes) {
  projects::FileSnapshot written = projects::bytes_snapshot(bytes, path);
  return {std::move(path), std::move(written)};
}

std::vector<bool> inventory_tracks_below(Locked<db::Connection>& db, const std::vector<fs::path>& folders) {
  db.assert_not_held("looking for tracked files below folders");
  std::vector<RowPath> rows;
  try {
    rows = row_paths(db);
  } catch (const DbError&) {
    return std::vector<bool>(folders.size(), true);
  }
  std::set<std::string> tracked;
  for (std::string& folder : real_row_folders(rows)) tracked.insert(std::move(folder) + '/');
  std::vector<bool> out;
  out.reserve(folders.size());
  for (const fs::path& folder : folders) {
    // Real paths rather than device and inode numbers here: "below" is a question of prefixes,
    // and a row's folder may not exist yet (a writer is about to make it).
    std::string prefix = canonicalize_lenient(folder).value_or(folder.lexically_normal()).native();
    if (!prefix.ends_with('/')) prefix += '/';
    const auto next = tracked.lower_bound(prefix);
    out.push_back(next != tracked.end() && next->starts_with(prefix));
  }
  return out;
}

void accept_own_writes(Locked<db::Connection>& db, const std::vector<OwnWrite>& writes,
                       std::string_view written_since) {
  if (writes.empty()) return;
  db.assert_not_held("accepting the application's own writes");
  try {
    // The rows are matched to the written files without the lock (resolving paths touches the
    // disk), then re-read under it: one whose path changed meanwhile is left alone.
    const std::vector<RowPath> rows = row_paths(db);
    if (rows.empty()) return;
    const std::vector<Match> matches = rows_written(rows, writes);
    if (matches.empty()) return;
    auto conn = db.lock();
    db::Transaction tx(*conn);
    for (const Match& m : matches) {
      const std::optional<projects::InventoryItem> item = find_tracked_item(*conn, m.row.id);
      if (!item || item->abs_path != m.row.abs_path) continue;
      const projects::FileSnapshot& written = m.write->written;
      if (const auto open = open_event_of(*conn, item->id)) {
        // An outside change waiting for the user: neither the row nor the event changes.
        if (!raised_by_this_write(*open, written, written_since)) continue;
        close_drift_event(*conn, open->id, kOwnWriteResolution);
      }
      // A credential file keeps no text under any name it is reached by.
      const bool secret = is_credential_file(fs::path(item->abs_path));
      projects::update_inventory_snapshot(*conn, item->id, written.hash, static_cast<int64_t>(written.size),
                                          secret ? std::nullopt : written.text, written.too_large);
    }
    tx.commit();
  } catch (const std::exception& e) {
    log::warn(kDriftLogTarget, "inventory not updated after the application's own write: {}", e.what());
  }
}

}  // namespace dm::drift
