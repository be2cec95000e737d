// Where the drift watcher and the drift check reach tracked files: each inventory row's file
// below its project's folder, through the door to project files. A link in the project that
// leads out, a FIFO or a /proc file at a tracked path is never read, and a folder swapped for a
// link between a check and a read leads nowhere else.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "db/connection.h"
#include "drift/file_ids.h"
#include "projects/records.h"
#include "util/project_files.h"
#include "util/unique_fd.h"

namespace dm::drift {

// Where a tracked file lies: its project's folder and its path below it.
struct TrackedPlace {
  std::string folder;         // the project's folder as the portfolio names it
  std::filesystem::path rel;  // plain and relative, never empty
};

// The project-folder rule of the application: its home and data folder.
ProjectFolderRule folder_rule_of(const AppState& state);

// The folder of each portfolio project, by id (read under the lock).
using ProjectFolderPaths = std::map<std::string, std::string>;
ProjectFolderPaths project_folder_paths(db::Connection& c);

// The row's file below its project's folder (v2_projects.path). A row whose project the
// portfolio does not hold (the inventory takes the caller's project id as it is) lies below the
// folder its own paths name: abs_path with rel_path taken off. None when rel_path is not a plain
// path below the folder: the scanner never makes such a row, but a scan result edited by its
// caller stores a file outside the project with its full path (or a path with "..") as
// rel_path, and the drift check never looks at those.
std::optional<TrackedPlace> tracked_place(const projects::InventoryItem& item, const ProjectFolderPaths& folders);

// A tracked file opened for reading, or why not.
struct OpenedTrackedFile {
  UniqueFd fd;        // a regular file inside the project, when it could be opened
  bool gone = false;  // nothing there: a missing entry, a missing folder on the way, a link to nothing
  std::string why;    // when skipped (neither open nor gone): the reason in words
};

// One pass over tracked files (a check, a sweep): each project folder is opened through the
// door once, when first needed, under the project-folder rule, and the folder holding the last
// file looked at stays open for the next one in it (rows come ordered by project and path).
class TrackedFileReader {
 public:
  explicit TrackedFileReader(ProjectFolderRule rule) : rule_(std::move(rule)) {}

  // The opened project folder; none when the rule refuses it or it cannot be opened (the files
  // in it are then skipped, never reported as deleted).
  const ProjectFolder* project(const std::string& folder);
  // Why the folder could not be opened; empty when it was, or was never asked for.
  std::string refusal(const std::string& folder) const;

  // The file opened for reading. Neither open nor gone when it is skipped: its project folder
  // cannot be opened, or what is there cannot be read as a regular file inside the project (a
  // FIFO, a folder, a link that leads out, a /proc file, a permission error).
  OpenedTrackedFile open(const TrackedPlace& place);

  // What the file's path leads to, links inside followed: kind Missing when nothing is there
  // or its project folder cannot be opened, LinkOutside for a link that leads out.
  FileFacts facts(const TrackedPlace& place);

  // Whether the folder holding the file is a folder inside the project, links inside followed.
  bool holds_folder(const TrackedPlace& place);

  // The device and inode of the folder holding the file, links inside followed; none when
  // holds_folder says no.
  std::optional<FileId> folder_id(const TrackedPlace& place);

  // Where the file's name leads when it is a link to another entry inside the project
  // (GEMINI.md -> config/GEMINI.md), after every link in a chain; none when it is no link, or
  // one leading out or round in a loop.
  std::optional<TrackedPlace> link_target(const TrackedPlace& place);

 private:
  // The folder holding a file, open, or the fault that kept it from opening.
  struct OpenParent {
    std::string folder;
    std::filesystem::path parent;
    const ProjectFolder* project = nullptr;
    UniqueFd fd;
    std::optional<ProjectFileFault> fault;  // set when fd is not open
    std::string fault_text;                 // and its words
  };
  OpenParent& parent_of(const TrackedPlace& place);

  ProjectFolderRule rule_;
  std::map<std::string, std::optional<ProjectFolder>> projects_;
  std::map<std::string, std::string> refusals_;  // the folders that could not be opened, and why
  OpenParent last_parent_;
  bool has_parent_ = false;
};

}  // namespace dm::drift
