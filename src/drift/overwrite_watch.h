// A writer's companion for the files it writes into tracked places (the editor's save, a fix, a
// deploy, a copy, a lift, a boilerplate), handed to the writes as their look:
// - Before a file takes a tracked name, the bytes are announced (announcements.h) for the file
//   that will hold them, so the watcher and every check know them as the application's own.
// - Before a write replaces a tracked file, that file is looked at: one that differs from its
//   inventory row, from the bytes being written and from any announced bytes (changed outside,
//   and not yet judged by the watcher) is recorded as drift, its text the one found on disk, so
//   the outside text the write overwrites stays in view in the event's diff.
// - Once the writer is done, accept() makes the announced bytes the rows' accepted content and
//   withdraws the announcements. A row with an open event keeps its event and its accepted text
//   (the event is the user's to resolve); its hash follows the bytes written.
// Rows are matched by the file their path leads to, through the door to project files: a row
// named in the folder written to, or a row whose name is a link (in any folder of its project)
// to the file written.
#pragma once
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/app_handle.h"
#include "app/locked.h"
#include "db/connection.h"
#include "drift/file_ids.h"
#include "drift/records.h"
#include "projects/inventory.h"
#include "util/atomic_write.h"
#include "util/project_files.h"

namespace dm::drift {

class OverwriteWatch final : public ReplaceLook {
 public:
  // Loads every row once and finds its folder and file through the door (each project folder
  // judged by `rule`), without the database lock held. A database that cannot be read leaves
  // the watch empty, and logged.
  OverwriteWatch(Locked<db::Connection>& db, const ProjectFolderRule& rule);
  // Withdraws the announcements accept() did not take (a writer that failed midway).
  ~OverwriteWatch();
  OverwriteWatch(const OverwriteWatch&) = delete;
  OverwriteWatch& operator=(const OverwriteWatch&) = delete;

  // The hooks of the writes (WriteOptions::look): safe to call from several writer threads at once.
  void before_naming(int dir_fd, const struct stat& dir, const std::string& name, const struct stat& file,
                     std::string_view bytes) const noexcept override;
  void naming_failed(const struct stat& file) const noexcept override;
  Looked before_replace(int dir_fd, const struct stat& dir, const std::string& name,
                        std::string_view bytes) const noexcept override;
  void after_replace(int dir_fd, const std::string& replaced, const Looked& looked,
                     std::string_view bytes) const noexcept override;

  // Makes the latest bytes announced for each row its accepted content (only its hash while it
  // has an open event) and withdraws every announcement. Call once the writes are done, without
  // the database lock; failures are logged, never thrown (the writes themselves are done).
  void accept();

  // The events recorded so far, in the order they were recorded.
  std::vector<DriftEvent> recorded() const;
  // Tells the interface about the events recorded (kDriftRecordedEvent), once; nothing when none were.
  void announce(AppHandle& app);

 private:
  struct Row {
    std::string id;
    std::string abs_path;
    std::string content_hash;
    bool included = false;
  };
  // Bytes announced for a row: the file that holds them and what a snapshot of it takes.
  struct Announced {
    size_t row = 0;
    FileId file;
    projects::FileSnapshot written;
  };
  // The rows of the entry `name` in the open folder: the one named so there, and those whose
  // name is a link to the file under it.
  std::vector<const Row*> rows_of(int dir_fd, const struct stat& dir, const std::string& name) const;
  // Records the open file as the row's drift when it differs from the row, from `bytes` and
  // from what was announced for it.
  void judge(const Row& row, int fd, const struct stat& st, std::string_view bytes) const;
  void record(const Row& row, const projects::FileSnapshot& found, FileId file) const;
  void withdraw_all();

  Locked<db::Connection>& db_;
  std::vector<Row> rows_;
  // Row index by (folder, name), the folder by device and inode.
  std::unordered_map<FileId, std::unordered_map<std::string, size_t>, FileIdHash> folders_;
  std::unordered_multimap<FileId, size_t, FileIdHash> files_;  // row index by the file its path leads to
  mutable std::mutex mutex_;
  mutable std::vector<DriftEvent> recorded_;
  mutable std::vector<Announced> announced_;
  bool announced_events_ = false;
};

}  // namespace dm::drift
