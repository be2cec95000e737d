// A writer of the application looks at a tracked file before it replaces it. A file that differs
// from its inventory row (changed outside since it was last accepted, and not yet judged by the
// watcher) is recorded as an open "modified" event, its text the one found on disk, before the
// write lands: the outside text the write overwrites stays in view in the event's diff, and the
// write's own acceptance (accept_own_writes) then leaves the row with its open event as it is.
// A file equal to its row or to the bytes being written records nothing, and neither does a row
// that already has an open event. Writes into folders no included row tracks a file in cost a
// lookup and never read the file they replace.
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

namespace dm::drift {

class OverwriteWatch final : public ReplaceLook {
 public:
  // Loads every included row once (each distinct folder resolved by device and inode), without
  // the database lock held. A database that cannot be read leaves the watch empty, and logged.
  explicit OverwriteWatch(Locked<db::Connection>& db);
  OverwriteWatch(const OverwriteWatch&) = delete;
  OverwriteWatch& operator=(const OverwriteWatch&) = delete;

  // The hook of the writes (WriteOptions::look): safe to call from several writer threads at once.
  Looked before_replace(int dir_fd, const struct stat& dir, const std::string& name,
                        std::string_view bytes) const noexcept override;
  void after_replace(int dir_fd, const std::string& replaced, const Looked& looked,
                     std::string_view bytes) const noexcept override;

  // The events recorded so far, in the order they were recorded.
  std::vector<DriftEvent> recorded() const;
  // Tells the interface about the events recorded (kDriftRecordedEvent), once; nothing when none were.
  void announce(AppHandle& app);

 private:
  struct Row {
    std::string id;
    std::string abs_path;
    std::string content_hash;
    std::string name;  // the last name of abs_path
  };
  struct Folder {
    std::unordered_map<std::string, size_t> by_name;  // row index by its name in the folder
  };
  // The row of the entry `name` in the open folder, if one tracks it.
  const Row* row_of(int dir_fd, const Folder& folder, const std::string& name) const;
  // Records the open file as the row's drift when it differs from the row and from `bytes`.
  void judge(const Row& row, int fd, std::string_view bytes) const;
  void record(const Row& row, const projects::FileSnapshot& found) const;

  Locked<db::Connection>& db_;
  std::vector<Row> rows_;
  std::unordered_map<FileId, Folder, FileIdHash> folders_;  // by the folder's device and inode
  mutable std::mutex mutex_;
  mutable std::vector<DriftEvent> recorded_;
  bool announced_ = false;
};

}  // namespace dm::drift
