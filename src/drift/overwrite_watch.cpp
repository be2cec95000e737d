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
#include "projects/project_rows.h"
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

OverwriteWatch::OverwriteWatch(Locked<db::Connection>& db, const ProjectFolderRule& rule) : db_(db), resolved_(rule) {
  db.assert_not_held("loading the rows a write may overwrite");
  try {
    auto conn = db.lock();
    projects_ = project_folder_paths(*conn);
    // Every row, included or not: a row the user excluded still takes the write, so it is
    // current when it is included again. Ordered by project and path, so a project's rows
    // share their open folders when its links are indexed.
    auto stmt = conn->prepare(
        "SELECT id, project_id, rel_path, abs_path, content_hash, included FROM inventory_items "
        "ORDER BY project_id ASC, rel_path ASC");
    while (stmt.step()) {
      Row row;
      row.id = stmt.text(0);
      row.project_id = stmt.text(1);
      row.rel_path = stmt.text(2);
      row.abs_path = stmt.text(3);
      row.content_hash = stmt.text(4);
      row.included = stmt.flag(5);
      const size_t index = rows_.size();
      by_name_.emplace(std::string(folder_and_name(row.rel_path).second), index);
      by_project_[row.project_id].push_back(index);
      rows_.push_back(std::move(row));
    }
  } catch (const DbError& e) {
    log::warn(kDriftLogTarget, "outside edits are not looked for before this write: {}", e.what());
    rows_.clear();
    projects_.clear();
    by_name_.clear();
    by_project_.clear();
  }
}

OverwriteWatch::~OverwriteWatch() { withdraw_all(); }

const std::optional<TrackedPlace>& OverwriteWatch::place_of(const Row& row) const {
  if (!row.placed) {
    projects::InventoryItem item;
    item.project_id = row.project_id;
    item.rel_path = row.rel_path;
    item.abs_path = row.abs_path;
    row.place = tracked_place(item, projects_);
    row.placed = true;
  }
  return row.place;
}

std::optional<FileId> OverwriteWatch::folder_of(const Row& row) const {
  const std::optional<TrackedPlace>& place = place_of(row);
  if (!place) return std::nullopt;
  auto key = std::make_pair(place->folder, place->rel.parent_path().native());
  if (const auto known = resolved_.folders.find(key); known != resolved_.folders.end()) return known->second;
  const std::optional<FileId> folder = resolved_.reader.folder_id(*place);
  resolved_.folders.emplace(std::move(key), folder);
  return folder;
}

// The folder and each folder above it, by descriptor, up to the file system's root.
OverwriteWatch::FileIds OverwriteWatch::folders_above(int dir_fd) {
  FileIds above;
  UniqueFd folder(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  for (int depth = 0; folder.get() >= 0 && depth < 256; ++depth) {
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0 || !above.insert(id_of(st)).second) break;  // the root is its own parent
    folder = open_parent_folder(folder.get());
  }
  return above;
}

std::vector<const std::vector<size_t>*> OverwriteWatch::projects_holding(const FileIds& above) const {
  std::vector<const std::vector<size_t>*> out;
  for (const auto& [project, indexes] : by_project_) {
    auto [root, fresh] = resolved_.roots.try_emplace(project);
    const std::optional<TrackedPlace>& place = place_of(rows_[indexes.front()]);
    if (fresh && place) {
      struct stat st {};
      const ProjectFolder* opened = resolved_.reader.project(place->folder);
      if (opened && ::fstat(opened->fd(), &st) == 0) root->second = id_of(st);
    }
    if (root->second && above.contains(*root->second)) out.push_back(&indexes);
  }
  return out;
}

void OverwriteWatch::index_links_around(const FileIds& above) const {
  if (resolved_.links_found.size() == by_project_.size()) return;
  for (const std::vector<size_t>* indexes : projects_holding(above)) {
    if (!resolved_.links_found.insert(rows_[indexes->front()].project_id).second) continue;
    const std::optional<TrackedPlace>& first = place_of(rows_[indexes->front()]);
    const ProjectFolder* root = first ? resolved_.reader.project(first->folder) : nullptr;
    if (!root) continue;
    // One look per row name in its folder, the folder opened once for its rows (they come
    // ordered by path); only a link is followed to the file it leads to.
    std::string_view open_rel;
    UniqueFd folder;
    bool opened = false;
    for (const size_t index : *indexes) {
      const auto [folder_rel, name] = folder_and_name(rows_[index].rel_path);
      if (!opened || folder_rel != open_rel) {
        opened = true;
        open_rel = folder_rel;
        try {
          folder = root->open_folder(folder_rel == "." ? fs::path() : fs::path(folder_rel), false);
        } catch (const ProjectFileError&) {
          folder.reset();
        }
      }
      struct stat entry {};
      if (folder.get() < 0 || ::fstatat(folder.get(), std::string(name).c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISLNK(entry.st_mode))
        continue;
      const std::optional<TrackedPlace>& place = place_of(rows_[index]);
      if (!place || !resolved_.reader.link_target(*place)) continue;
      const FileFacts facts = resolved_.reader.facts(*place);
      if (facts.kind == EntryKind::Regular) resolved_.links.emplace(FileId{facts.dev, facts.ino}, index);
    }
  }
}

void OverwriteWatch::add_rows_led_to(const FileIds& above, FileId file, std::vector<const Row*>& out) const {
  for (const std::vector<size_t>* indexes : projects_holding(above)) {
    for (const size_t index : *indexes) {
      const Row* row = &rows_[index];
      const std::optional<TrackedPlace>& place = place_of(*row);
      if (!place) continue;
      const FileFacts facts = resolved_.reader.facts(*place);
      if (facts.kind == EntryKind::Regular && FileId{facts.dev, facts.ino} == file &&
          std::find(out.begin(), out.end(), row) == out.end())
        out.push_back(row);
    }
  }
}

std::vector<const OverwriteWatch::Row*> OverwriteWatch::rows_of(int dir_fd, const struct stat& dir,
                                                                const std::string& name) const {
  std::vector<const Row*> out;
  std::lock_guard lock(resolve_mutex_);
  auto [named, named_end] = by_name_.equal_range(name);
  for (; named != named_end; ++named) {
    const Row& row = rows_[named->second];
    if (folder_of(row) == id_of(dir)) out.push_back(&row);
  }
  // Rows whose name is a link to the file under this name (CLAUDE.md kept as a link to AGENTS.md,
  // GEMINI.md to config/GEMINI.md).
  struct stat entry {};
  if (rows_.empty() || ::fstatat(dir_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode))
    return out;
  const FileIds above = folders_above(dir_fd);
  // A file with more than one name may be a tracked row's file under any of them: every row of
  // the project is followed to its file then, as that is rare.
  if (entry.st_nlink > 1) {
    add_rows_led_to(above, id_of(entry), out);
    return out;
  }
  index_links_around(above);
  auto [it, end] = resolved_.links.equal_range(id_of(entry));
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
