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
// to the file written. The rows are loaded once, without touching the disk; a write resolves
// only the rows that bear its file's name and, once per project holding the folder written to,
// which of that project's rows are links and what they lead to.
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/app_handle.h"
#include "app/locked.h"
#include "db/connection.h"
#include "drift/file_ids.h"
#include "drift/records.h"
#include "drift/tracked_files.h"
#include "projects/inventory.h"
#include "util/atomic_write.h"
#include "util/project_files.h"

namespace dm::drift {

class OverwriteWatch final : public ReplaceLook {
 public:
  // Loads every row once (each project folder later judged by `rule`, when a write first needs
  // it). A database that cannot be read leaves the watch empty, and logged.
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
    std::string project_id;
    std::string rel_path;
    std::string abs_path;
    std::string content_hash;
    bool included = false;
    // Where its file lies, worked out when a write first needs it (under resolve_mutex_).
    mutable bool placed = false;
    mutable std::optional<TrackedPlace> place;
  };
  using FileIds = std::unordered_set<FileId, FileIdHash>;
  // What the door found so far, filled as writes need it (under resolve_mutex_).
  struct Resolved {
    explicit Resolved(const ProjectFolderRule& rule) : reader(rule) {}
    TrackedFileReader reader;
    // The folder holding each row's file by (project folder, folder below it); none when it is
    // not a folder inside the project.
    std::map<std::pair<std::string, std::string>, std::optional<FileId>> folders;
    std::map<std::string, std::optional<FileId>> roots;         // each project's folder, as opened, by id
    std::set<std::string> links_found;                          // projects whose links are indexed
    std::unordered_multimap<FileId, size_t, FileIdHash> links;  // link rows by the file they lead to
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
  const std::optional<TrackedPlace>& place_of(const Row& row) const;
  std::optional<FileId> folder_of(const Row& row) const;
  static FileIds folders_above(int dir_fd);
  // The rows of each project whose folder is one of `above`.
  std::vector<const std::vector<size_t>*> projects_holding(const FileIds& above) const;
  // Indexes the link rows of each project holding the folder written to by the file they lead to.
  void index_links_around(const FileIds& above) const;
  // Adds every row of those projects whose path leads to `file` (a file with several names).
  void add_rows_led_to(const FileIds& above, FileId file, std::vector<const Row*>& out) const;
  // Records the open file as the row's drift when it differs from the row, from `bytes` and
  // from what was announced for it.
  void judge(const Row& row, int fd, const struct stat& st, std::string_view bytes) const;
  void record(const Row& row, const projects::FileSnapshot& found, FileId file) const;
  void withdraw_all();

  Locked<db::Connection>& db_;
  std::vector<Row> rows_;
  std::unordered_multimap<std::string, size_t> by_name_;   // row index by its file's name
  ProjectFolderPaths projects_;                            // each portfolio project's folder, by id
  std::map<std::string, std::vector<size_t>> by_project_;  // row indexes by project id
  mutable std::mutex resolve_mutex_;
  mutable Resolved resolved_;
  mutable std::mutex mutex_;
  mutable std::vector<DriftEvent> recorded_;
  mutable std::vector<Announced> announced_;
  bool announced_events_ = false;
};

}  // namespace dm::drift
