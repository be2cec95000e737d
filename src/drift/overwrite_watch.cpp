#include "drift/overwrite_watch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <utility>

#include "drift/drift_check.h"
#include "drift/drift_rows.h"
#include "drift/watcher.h"
#include "util/log.h"
#include "util/sha256.h"
#include "util/unique_fd.h"

namespace dm::drift {

namespace {

constexpr int kLookFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the file now is the one looked at before, bytes untouched as far as its facts tell.
bool same_file(const struct stat& st, const ReplaceLook::Looked& looked) {
  return st.st_dev == looked.dev && st.st_ino == looked.ino && st.st_size == looked.size &&
         same_time(st.st_mtim, looked.mtime) && same_time(st.st_ctim, looked.ctime);
}

}  // namespace

OverwriteWatch::OverwriteWatch(Locked<db::Connection>& db) : db_(db) {
  db.assert_not_held("loading the rows a write may overwrite");
  try {
    auto conn = db.lock();
    auto stmt = conn->prepare("SELECT id, abs_path, content_hash FROM inventory_items WHERE included = 1");
    while (stmt.step()) rows_.push_back({stmt.text(0), stmt.text(1), stmt.text(2), {}});
  } catch (const DbError& e) {
    log::warn(kDriftLogTarget, "outside edits are not looked for before this write: {}", e.what());
    rows_.clear();
    return;
  }
  // Each distinct folder is resolved once; a folder that is not there holds nothing to overwrite.
  std::unordered_map<std::string_view, std::optional<FileId>> resolved;
  for (size_t i = 0; i < rows_.size(); ++i) {
    Row& row = rows_[i];
    const auto [folder, name] = folder_and_name(row.abs_path);
    if (folder == "." || name.empty()) continue;  // not an absolute path to a file
    row.name = name;
    auto [known, fresh] = resolved.try_emplace(folder);
    if (fresh) {
      struct stat st {};
      if (::stat(std::string(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        known->second = FileId{st.st_dev, st.st_ino};
    }
    if (known->second) folders_[*known->second].by_name.emplace(row.name, i);
  }
}

const OverwriteWatch::Row* OverwriteWatch::row_of(int dir_fd, const Folder& folder, const std::string& name) const {
  if (const auto named = folder.by_name.find(name); named != folder.by_name.end()) return &rows_[named->second];
  // A row whose name is a link in this folder to the file written (CLAUDE.md kept as a link to
  // AGENTS.md). Only a tracked folder's untracked name gets here.
  struct stat written {};
  if (::fstatat(dir_fd, name.c_str(), &written, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(written.st_mode)) return nullptr;
  for (const auto& [row_name, i] : folder.by_name) {
    struct stat entry {};
    struct stat led {};
    if (::fstatat(dir_fd, row_name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode) &&
        ::fstatat(dir_fd, row_name.c_str(), &led, 0) == 0 && led.st_dev == written.st_dev &&
        led.st_ino == written.st_ino) {
      return &rows_[i];
    }
  }
  return nullptr;
}

ReplaceLook::Looked OverwriteWatch::before_replace(int dir_fd, const struct stat& dir, const std::string& name,
                                                   std::string_view bytes) const noexcept {
  const auto folder = folders_.find({dir.st_dev, dir.st_ino});
  if (folder == folders_.end()) return {};
  try {
    const Row* row = row_of(dir_fd, folder->second, name);
    if (!row) return {};
    Looked looked{.watch = true, .key = static_cast<size_t>(row - rows_.data())};
    const UniqueFd file(::openat(dir_fd, name.c_str(), kLookFlags));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return looked;
    looked.dev = st.st_dev;
    looked.ino = st.st_ino;
    looked.size = st.st_size;
    looked.mtime = st.st_mtim;
    looked.ctime = st.st_ctim;
    judge(*row, file.get(), bytes);
    return looked;
  } catch (const std::exception& e) {
    log::warn(kDriftLogTarget, "looking at {} before replacing it failed: {}", name, e.what());
    return {};
  }
}

void OverwriteWatch::after_replace(int dir_fd, const std::string& replaced, const Looked& looked,
                                   std::string_view bytes) const noexcept {
  try {
    const UniqueFd file(::openat(dir_fd, replaced.c_str(), kLookFlags));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || same_file(st, looked)) return;
    judge(rows_[looked.key], file.get(), bytes);
  } catch (const std::exception& e) {
    log::warn(kDriftLogTarget, "looking at the file {} replaced failed: {}", rows_[looked.key].abs_path, e.what());
  }
}

void OverwriteWatch::judge(const Row& row, int fd, std::string_view bytes) const {
  const auto found = projects::snapshot_open_file(fd, row.abs_path, row.content_hash);
  if (!found || found->hash == row.content_hash || found->hash == sha256_hex(bytes)) return;
  record(row, *found);
}

void OverwriteWatch::record(const Row& row, const projects::FileSnapshot& found) const {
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
      event = apply_drift_observation(*conn, *item, DriftObservation{false, found});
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

std::vector<DriftEvent> OverwriteWatch::recorded() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

void OverwriteWatch::announce(AppHandle& app) {
  const std::vector<DriftEvent> events = recorded();
  if (events.empty() || announced_) return;
  announced_ = true;
  app.emit(kDriftRecordedEvent, drift_recorded_payload(events));
}

}  // namespace dm::drift
