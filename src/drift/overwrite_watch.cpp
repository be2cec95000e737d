#include "drift/overwrite_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "drift/announcements.h"
#include "drift/drift_check.h"
#include "drift/drift_rows.h"
#include "drift/tracked_files.h"
#include "drift/watcher.h"
#include "util/credential_files.h"
#include "util/log.h"
#include "util/project_files.h"
#include "util/sha256.h"
#include "util/unique_fd.h"

namespace dm::drift {

namespace fs = std::filesystem;

namespace {

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the file now is the one looked at before, bytes untouched as far as its facts tell.
bool same_file(const struct stat& st, const ReplaceLook::Looked& looked) {
  return st.st_dev == looked.dev && st.st_ino == looked.ino && st.st_size == looked.size &&
         same_time(st.st_mtim, looked.mtime) && same_time(st.st_ctim, looked.ctime);
}

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

}  // namespace

OverwriteWatch::OverwriteWatch(Locked<db::Connection>& db, const ProjectFolderRule& rule) : db_(db) {
  db.assert_not_held("loading the rows a write may overwrite");
  std::vector<projects::InventoryItem> items;
  ProjectFolderPaths projects;
  try {
    auto conn = db.lock();
    projects = project_folder_paths(*conn);
    // Every row, included or not: a row the user excluded still takes the write, so it is
    // current when it is included again.
    auto stmt = conn->prepare(
        "SELECT id, project_id, rel_path, abs_path, content_hash, included FROM inventory_items "
        "ORDER BY project_id ASC, rel_path ASC");
    while (stmt.step()) {
      projects::InventoryItem item;
      item.id = stmt.text(0);
      item.project_id = stmt.text(1);
      item.rel_path = stmt.text(2);
      item.abs_path = stmt.text(3);
      item.content_hash = stmt.text(4);
      item.included = stmt.flag(5);
      items.push_back(std::move(item));
    }
  } catch (const DbError& e) {
    log::warn(kDriftLogTarget, "outside edits are not looked for before this write: {}", e.what());
    return;
  }
  // Each row's folder and file as the door finds them: a folder that is not there holds
  // nothing to overwrite, and a row's name that is a link stands for the file it leads to.
  TrackedFileReader reader(rule);
  rows_.reserve(items.size());
  for (projects::InventoryItem& item : items) {
    const auto place = tracked_place(item, projects);
    if (!place) continue;
    const size_t index = rows_.size();
    rows_.push_back({std::move(item.id), std::move(item.abs_path), std::move(item.content_hash), item.included});
    if (const auto folder = reader.folder_id(*place)) folders_[*folder].emplace(place->rel.filename().native(), index);
    const FileFacts facts = reader.facts(*place);
    if (facts.kind == EntryKind::Regular) files_.emplace(FileId{facts.dev, facts.ino}, index);
  }
}

OverwriteWatch::~OverwriteWatch() { withdraw_all(); }

std::vector<const OverwriteWatch::Row*> OverwriteWatch::rows_of(int dir_fd, const struct stat& dir,
                                                                const std::string& name) const {
  std::vector<const Row*> out;
  if (const auto folder = folders_.find(id_of(dir)); folder != folders_.end()) {
    if (const auto named = folder->second.find(name); named != folder->second.end())
      out.push_back(&rows_[named->second]);
  }
  // Rows whose name is a link to the file under this name (CLAUDE.md kept as a link to AGENTS.md,
  // GEMINI.md to config/GEMINI.md).
  struct stat entry {};
  if (files_.empty() || ::fstatat(dir_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode))
    return out;
  auto [it, end] = files_.equal_range(id_of(entry));
  for (; it != end; ++it) {
    const Row* row = &rows_[it->second];
    if (std::find(out.begin(), out.end(), row) == out.end()) out.push_back(row);
  }
  return out;
}

void OverwriteWatch::before_naming(int dir_fd, const struct stat& dir, const std::string& name, const struct stat& file,
                                   std::string_view bytes) const noexcept {
  try {
    const std::vector<const Row*> rows = rows_of(dir_fd, dir, name);
    if (rows.empty()) return;
    projects::FileSnapshot written = projects::bytes_snapshot(bytes, fs::path(rows.front()->abs_path));
    // A credential file keeps no text under any name it is reached by.
    if (is_credential_file(fs::path(name))) written.text.reset();
    std::lock_guard lock(mutex_);
    for (const Row* row : rows) {
      Announced announced{static_cast<size_t>(row - rows_.data()), id_of(file), written};
      if (is_credential_file(fs::path(row->abs_path))) announced.written.text.reset();
      own_write_announcements().announce(announced.file, announced.written.hash);
      announced_.push_back(std::move(announced));
    }
  } catch (const std::exception& e) {
    // Unannounced, the write may show as drift once the watcher sees it.
    log::warn(kDriftLogTarget, "announcing the write of {} failed: {}", name, e.what());
  }
}

void OverwriteWatch::naming_failed(const struct stat& file) const noexcept {
  try {
    const FileId failed = id_of(file);
    std::lock_guard lock(mutex_);
    std::erase_if(announced_, [&](const Announced& a) {
      if (a.file != failed) return false;
      own_write_announcements().withdraw(a.file, a.written.hash);
      return true;
    });
  } catch (const std::exception& e) {
    log::warn(kDriftLogTarget, "withdrawing a write that did not land failed: {}", e.what());
  }
}

ReplaceLook::Looked OverwriteWatch::before_replace(int dir_fd, const struct stat& dir, const std::string& name,
                                                   std::string_view bytes) const noexcept {
  try {
    std::vector<const Row*> rows = rows_of(dir_fd, dir, name);
    std::erase_if(rows, [](const Row* row) { return !row->included; });
    if (rows.empty()) return {};
    Looked looked{.watch = true, .key = static_cast<size_t>(rows.front() - rows_.data())};
    const UniqueFd file = open_entry_for_look(dir_fd, name);
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return looked;
    looked.dev = st.st_dev;
    looked.ino = st.st_ino;
    looked.size = st.st_size;
    looked.mtime = st.st_mtim;
    looked.ctime = st.st_ctim;
    for (const Row* row : rows) judge(*row, file.get(), st, bytes);
    return looked;
  } catch (const std::exception& e) {
    log::warn(kDriftLogTarget, "looking at {} before replacing it failed: {}", name, e.what());
    return {};
  }
}

void OverwriteWatch::after_replace(int dir_fd, const std::string& replaced, const Looked& looked,
                                   std::string_view bytes) const noexcept {
  try {
    const UniqueFd file = open_entry_for_look(dir_fd, replaced);
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || same_file(st, looked)) return;
    judge(rows_[looked.key], file.get(), st, bytes);
  } catch (const std::exception& e) {
    log::warn(kDriftLogTarget, "looking at the file {} replaced failed: {}", rows_[looked.key].abs_path, e.what());
  }
}

void OverwriteWatch::judge(const Row& row, int fd, const struct stat& st, std::string_view bytes) const {
  if (::lseek(fd, 0, SEEK_SET) != 0) return;
  const auto found = projects::snapshot_open_file(fd, row.abs_path, row.content_hash);
  if (!found || found->hash == row.content_hash || found->hash == sha256_hex(bytes)) return;
  // Bytes another write of the application left there, not yet accepted.
  if (own_write_announcements().holds(id_of(st), found->hash)) return;
  record(row, *found, id_of(st));
}

void OverwriteWatch::record(const Row& row, const projects::FileSnapshot& found, FileId file) const {
  db_.assert_not_held("recording an outside edit before a write replaces it");
  try {
    std::optional<DriftEvent> event;
    {
      auto conn = db_.lock();
      db::Transaction tx(*conn);
      // As the row is now: one gone, excluded or moved meanwhile records nothing, and neither
      // does one that already holds what was found (the watcher judged it first).
      const std::optional<projects::InventoryItem> item = find_tracked_item(*conn, row.id);
      if (!item || !item->included || item->abs_path != row.abs_path || item->content_hash == found.hash) return;
      event = apply_drift_observation(*conn, *item, DriftObservation{false, found, false, file});
      tx.commit();
    }
    if (!event) return;
    std::lock_guard lock(mutex_);
    recorded_.push_back(std::move(*event));
  } catch (const std::exception& e) {
    // The write goes on; the outside text is then lost to the record, as it was before this look.
    log::warn(kDriftLogTarget, "recording the outside edit of {} before replacing it failed: {}", row.abs_path,
              e.what());
  }
}

void OverwriteWatch::accept() {
  db_.assert_not_held("accepting the application's own writes");
  std::vector<const Announced*> latest(rows_.size(), nullptr);
  bool any = false;
  {
    std::lock_guard lock(mutex_);
    // A file written twice holds the later bytes.
    for (const Announced& a : announced_) {
      latest[a.row] = &a;
      any = true;
    }
  }
  if (any) {
    try {
      auto conn = db_.lock();
      db::Transaction tx(*conn);
      for (size_t i = 0; i < rows_.size(); ++i) {
        if (!latest[i]) continue;
        // As the row is now: one gone or moved meanwhile is left alone.
        const std::optional<projects::InventoryItem> item = find_tracked_item(*conn, rows_[i].id);
        if (!item || item->abs_path != rows_[i].abs_path) continue;
        const projects::FileSnapshot& written = latest[i]->written;
        const auto size = static_cast<int64_t>(written.size);
        if (has_open_drift_event(*conn, item->id)) {
          // The outside change stays in view, event and accepted text alike, until the user
          // resolves it; the row's hash follows the file, which now holds these bytes.
          update_inventory_hash(*conn, item->id, written.hash, size);
        } else {
          projects::update_inventory_snapshot(*conn, item->id, written.hash, size, written.text, written.too_large);
        }
      }
      tx.commit();
    } catch (const std::exception& e) {
      log::warn(kDriftLogTarget, "inventory not updated after the application's own write: {}", e.what());
    }
  }
  withdraw_all();
}

void OverwriteWatch::withdraw_all() {
  std::lock_guard lock(mutex_);
  for (const Announced& a : announced_) own_write_announcements().withdraw(a.file, a.written.hash);
  announced_.clear();
}

std::vector<DriftEvent> OverwriteWatch::recorded() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

void OverwriteWatch::announce(AppHandle& app) {
  const std::vector<DriftEvent> events = recorded();
  if (events.empty() || announced_events_) return;
  announced_events_ = true;
  app.emit(kDriftRecordedEvent, drift_recorded_payload(events));
}

}  // namespace dm::drift
