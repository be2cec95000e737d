#include "projects/inventory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <set>

#include <algorithm>
#include <cerrno>

#include "app/command_table.h"
#include "app/guarded_paths.h"
#include "projects/project_rows.h"
#include "util/credential_files.h"
#include "util/files.h"
#include "util/path_guard.h"
#include "util/sha256.h"
#include "util/time.h"
#include "util/unique_fd.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace dm::projects {
namespace fs = std::filesystem;

namespace {

struct PreparedRow {
  std::string provider;
  std::string artifact_type;
  std::string rel_path;
  std::string abs_path;
  FileSnapshot snapshot;
  bool included_when_new = true;
};

// The files some entry of the scan found by more than their file type: a file reported by
// several assistants counts by its best entry.
std::set<std::string_view> likely_artifact_files(const ProjectScanResult& scan) {
  std::set<std::string_view> likely;
  for (const auto& provider : scan.providers)
    for (const auto& artifact : provider.artifacts)
      if (artifact.confidence >= kFallbackConfidence) likely.insert(artifact.file_path);
  return likely;
}

// The snapshot the item's row holds now, into `item`.
void keep_stored_snapshot(db::Connection& c, InventoryItem& item) {
  auto stored = c.prepare(
      "SELECT content_hash, size_bytes, last_seen_at, content_text, content_too_large FROM inventory_items WHERE id = "
      "?1");
  stored.bind(1, item.id);
  if (!stored.step()) return;
  item.content_hash = stored.text(0);
  item.size_bytes = stored.int64(1);
  item.last_seen_at = stored.text(2);
  item.content_text = stored.optional_text(3);
  item.content_too_large = stored.flag(4);
}

// The snapshot of content whose hash and size are known and whose first bytes (up to one past the
// text limit) are `head`.
FileSnapshot snapshot_of(std::string hash, uint64_t size, std::string_view head, const fs::path& path,
                         std::optional<std::string_view> unchanged_hash) {
  FileSnapshot snapshot;
  snapshot.hash = std::move(hash);
  snapshot.size = size;
  if (size > kSnapshotTextLimit) {
    snapshot.too_large = true;
  } else if (unchanged_hash && *unchanged_hash == snapshot.hash) {
    // Unchanged: the caller's text stands.
  } else if (!is_credential_file(path) && is_valid_utf8(head)) {
    snapshot.text = std::string(head);
  }
  return snapshot;
}

// The snapshot of a file too large to be read whole: judged by its size and modification time
// alone, so a change that keeps both is not seen, and a file that crosses the limit either way
// changes its hash.
FileSnapshot too_large_snapshot(const struct stat& st) {
  FileSnapshot snapshot;
  snapshot.hash = fmt::format("{}{}:{}.{:09}", kTooLargeHashPrefix, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  snapshot.size = static_cast<uint64_t>(st.st_size);
  snapshot.too_large = true;
  return snapshot;
}

// Hashes the open file chunk by chunk and keeps its bytes up to one past the text limit, reading
// at most one byte past the whole-file limit; false when a read failed.
bool hash_up_to_limit(int fd, Sha256& digest, std::string& head, uint64_t& size) {
  char buffer[64 * 1024];
  size = 0;
  while (size <= kMaxWholeFileBytes) {
    const ssize_t n = ::read(fd, buffer, std::min<uint64_t>(sizeof buffer, kMaxWholeFileBytes + 1 - size));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    const std::string_view chunk(buffer, static_cast<size_t>(n));
    digest.update(chunk);
    if (head.size() <= kSnapshotTextLimit) head.append(chunk.substr(0, kSnapshotTextLimit + 1 - head.size()));
    size += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

FileSnapshot bytes_snapshot(std::string_view bytes, const fs::path& path) {
  return snapshot_of(sha256_hex(bytes), bytes.size(), bytes.substr(0, kSnapshotTextLimit + 1), path, std::nullopt);
}

std::optional<FileSnapshot> file_snapshot(const ProjectFolder& folder, const fs::path& rel,
                                          std::optional<std::string_view> unchanged_hash) {
  UniqueFd fd;
  try {
    fd = folder.open_file(rel);
  } catch (const ProjectFileError&) {
    return std::nullopt;  // gone or not a regular file inside the project: no snapshot
  }
  return snapshot_open_file(fd.get(), rel, unchanged_hash);
}

std::optional<FileSnapshot> snapshot_open_file(int fd, const fs::path& name,
                                               std::optional<std::string_view> unchanged_hash) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > kMaxWholeFileBytes) return too_large_snapshot(st);
  Sha256 digest;
  // Kept between calls: a check over thousands of files allocates it once.
  thread_local std::string head;
  head.clear();
  uint64_t size = 0;
  if (!hash_up_to_limit(fd, digest, head, size)) return std::nullopt;
  if (size > kMaxWholeFileBytes) {
    // It grew past the limit while it was read: judged as any file that large.
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return too_large_snapshot(st);
  }
  return snapshot_of(digest.hex_digest(), size, head, name, unchanged_hash);
}

namespace {

// The snapshot of a file outside the scanned folder (an assistant's folder in the home, another
// project), read through the allowed root that holds it; none when the guard or the door refuses
// it now, and never for a file of the data folder: the inventory holds project files only.
std::optional<FileSnapshot> guarded_snapshot(const GuardedRoots& guard, std::string_view file_path,
                                             const std::optional<fs::path>& data_dir) {
  try {
    const GuardedPath guarded = guard.open(file_path);
    if (guarded.rel.empty()) return std::nullopt;  // the root itself is no file
    if (data_dir && guarded.root.real() == *data_dir) return std::nullopt;
    return file_snapshot(guarded.root, guarded.rel);
  } catch (const CommandError&) {
    return std::nullopt;  // refused or gone since the paths were judged
  }
}

}  // namespace

std::string inventory_rel_path(std::string_view file_path, std::string_view project_path) {
  const auto file = path_components(file_path);
  const auto base = path_components(project_path);
  if (base.size() > file.size() || !std::equal(base.begin(), base.end(), file.begin())) return std::string(file_path);
  std::string rel;
  for (size_t i = base.size(); i < file.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += file[i];
  }
  return rel;
}

JsonText list_inventory(AppState& state, const std::string& project_id) {
  auto db = state.lock_db();
  auto stmt = prepare_inventory_items(*db, project_id);
  return inventory_rows_json(stmt);
}

std::vector<InventoryItem> upsert_inventory_from_scan(AppState& state, const AppHandle& app,
                                                      const std::string& project_id,
                                                      const ProjectScanResult& scan_result) {
  // Paths first, all of them, so that one refused path leaves the inventory untouched.
  struct Guarded {
    const DetectedProvider* provider;
    const DetectedArtifact* artifact;
  };
  const GuardedRoots guard(state, app);
  std::vector<Guarded> artifacts;
  for (const auto& provider : scan_result.providers) {
    for (const auto& artifact : provider.artifacts) {
      guard.resolve(artifact.file_path);
      artifacts.push_back({&provider, &artifact});
    }
  }

  // Files are read and hashed before the database lock is taken, through the door: the scanned
  // folder is opened once, under the project-folder rule (when it refuses the folder or the
  // folder is gone, nothing below it is read); a file outside it comes through the allowed root
  // that holds it.
  std::optional<ProjectFolder> project;
  try {
    project.emplace(
        ProjectFolder::open_project(scan_result.project_path, {state.env().home, state.app_data_dir}, false));
  } catch (const CommandError&) {
    // refused or gone: its files are skipped as unreadable
  }
  const auto data_dir = canonicalize_lenient(state.app_data_dir);
  const auto likely = likely_artifact_files(scan_result);
  std::vector<PreparedRow> rows;
  rows.reserve(artifacts.size());
  for (const auto& [provider, artifact] : artifacts) {
    std::string rel = inventory_rel_path(artifact->file_path, scan_result.project_path);
    const auto below = fs::path(artifact->file_path).is_absolute() ? plain_rel_path(fs::path(rel)) : std::nullopt;
    std::optional<FileSnapshot> snapshot;
    if (below && !below->empty()) {
      if (project) snapshot = file_snapshot(*project, *below);
    } else {
      snapshot = guarded_snapshot(guard, artifact->file_path, data_dir);
    }
    if (!snapshot) continue;  // vanished or unreadable: skipped
    // A credential file keeps no text under any name it is reached by.
    if (is_credential_file(fs::path(artifact->file_path))) snapshot->text.reset();
    rows.push_back({provider->provider_id, std::string(settings::artifact_type_str(artifact->artifact_type)),
                    std::move(rel), artifact->file_path, std::move(*snapshot), likely.contains(artifact->file_path)});
  }

  std::vector<InventoryItem> written;
  written.reserve(rows.size());
  auto db = state.lock_db();
  db::Transaction tx(*db);
  for (auto& row : rows) {
    InventoryItem item;
    const std::string now = now_rfc3339();
    bool event_open = false;
    {
      auto lookup = db->prepare(
          "SELECT id, included, added_at, EXISTS (SELECT 1 FROM drift_events WHERE inventory_item_id = "
          "inventory_items.id AND resolved_at IS NULL) FROM inventory_items WHERE project_id = ?1 AND rel_path = ?2");
      lookup.bind_all(project_id, row.rel_path);
      if (lookup.step()) {
        item.id = lookup.text(0);
        item.included = lookup.flag(1);
        item.added_at = lookup.text(2);
        event_open = lookup.flag(3);
      } else {
        item.id = uuid_v4();
        item.included = row.included_when_new;
        item.added_at = now;
      }
    }
    item.project_id = project_id;
    item.provider = std::move(row.provider);
    item.artifact_type = std::move(row.artifact_type);
    item.rel_path = std::move(row.rel_path);
    item.abs_path = std::move(row.abs_path);
    if (event_open) {
      // An open drift event compares the row's accepted text with the text it captured: a
      // rescan leaves that snapshot as it is until the user resolves the event.
      keep_stored_snapshot(*db, item);
    } else {
      item.content_hash = std::move(row.snapshot.hash);
      item.size_bytes = static_cast<int64_t>(row.snapshot.size);
      item.last_seen_at = now;
      item.content_text = std::move(row.snapshot.text);
      item.content_too_large = row.snapshot.too_large;
    }
    db->prepare(
          "INSERT INTO inventory_items (id, project_id, provider, artifact_type, rel_path, abs_path, included, "
          "content_hash, size_bytes, last_seen_at, added_at, content_text, content_too_large) VALUES (?1, ?2, ?3, ?4, "
          "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) ON CONFLICT(project_id, rel_path) DO UPDATE SET provider = "
          "excluded.provider, artifact_type = excluded.artifact_type, abs_path = excluded.abs_path, content_hash = "
          "excluded.content_hash, size_bytes = excluded.size_bytes, last_seen_at = excluded.last_seen_at, "
          "content_text = excluded.content_text, content_too_large = excluded.content_too_large, missing_accepted = 0")
        .bind_all(item.id, item.project_id, item.provider, item.artifact_type, item.rel_path, item.abs_path,
                  item.included, item.content_hash, item.size_bytes, item.last_seen_at, item.added_at,
                  item.content_text, item.content_too_large)
        .execute();
    written.push_back(std::move(item));
  }
  tx.commit();
  return written;
}

void set_inventory_inclusion(AppState& state, const std::string& item_id, bool included) {
  auto db = state.lock_db();
  db->prepare("UPDATE inventory_items SET included = ?1 WHERE id = ?2").bind_all(included, item_id).execute();
}

void remove_project_inventory(AppState& state, const std::string& project_id) {
  auto db = state.lock_db();
  db::Transaction tx(*db);
  db->prepare("DELETE FROM drift_events WHERE project_id = ?1").bind(1, project_id).execute();
  db->prepare("DELETE FROM inventory_items WHERE project_id = ?1").bind(1, project_id).execute();
  tx.commit();
}

void register_inventory_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("list_inventory", K::Asynchronous, list_inventory, {"projectId"});
  table.add("upsert_inventory_from_scan", K::Asynchronous, upsert_inventory_from_scan, {"projectId", "scanResult"});
  table.add("set_inventory_inclusion", K::Asynchronous, set_inventory_inclusion, {"itemId", "included"});
  table.add("remove_project_inventory", K::Asynchronous, remove_project_inventory, {"projectId"});
}

}  // namespace dm::projects
