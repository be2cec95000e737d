// Deployed files written below a project folder through the door to project files. A run
// resolves and opens each project folder once; every folder below it is opened, or made,
// relative to its parent (a link followed only while it stays inside the project), and every
// file is compared with what is on disk and written only when its bytes differ: a new file is
// written as an unnamed temporary in its folder and linked under its name once whole; an existing
// one is replaced through an exclusive temporary file renamed over it. Either way no reader sees
// a file part written. Files of independent targets are written on several threads.
#pragma once
#include <sys/types.h>

#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/records.h"
#include "util/errors.h"
#include "util/project_files.h"

namespace dm::deploy {

// The step of a deploy write that failed.
enum class DeployStep {
  NoRoot,       // the platform compiles but has no deployment folder
  CreateDir,    // a folder could not be made
  Read,         // the shared instruction file exists but cannot be read as text
  LinkOutside,  // the file or a folder on its way is a link that leads out of the project folder
  Write,        // the write itself failed
};

// A failure of a deploy write. what() is the text the project deploy commands show; `step`,
// `detail` (the I/O error text, or the platform for NoRoot) and `path` let other callers word
// it their own way.
class DeployFileError : public CommandError {
 public:
  DeployFileError(DeployStep step, std::string text, std::string detail, std::string path)
      : CommandError(std::move(text)), step_(step), detail_(std::move(detail)), path_(std::move(path)) {}
  DeployStep step() const { return step_; }
  const std::string& detail() const { return detail_; }
  const std::string& path() const { return path_; }

 private:
  DeployStep step_;
  std::string detail_;
  std::string path_;
};

using dm::ProjectFolderRule;

// A project folder of a run, opened once (made first when it does not exist) through the door
// to project files, so every write of the run lands below the folder that was opened and every
// link on the way is followed only while it stays inside it. With a rule, the folder is judged
// by it where it was opened too.
class DeployTree {
 public:
  explicit DeployTree(std::filesystem::path dir, const ProjectFolderRule* rule = nullptr);
  // A folder opened by the caller (a path from the interface, opened below its guard root).
  DeployTree(std::filesystem::path dir, ProjectFolder folder);
  DeployTree(const DeployTree&) = delete;
  DeployTree& operator=(const DeployTree&) = delete;

  const std::filesystem::path& dir() const { return dir_; }              // as given
  const std::filesystem::path& canonical() const { return canonical_; }  // empty when not opened
  int fd() const { return folder_ ? folder_->fd() : -1; }
  const ProjectFolder* folder() const { return folder_ ? &*folder_ : nullptr; }
  // Why the folder could not be opened, in words; none when it is open.
  const std::optional<std::string>& failure() const { return failure_; }
  // The rule's refusal of the folder that was opened; none when it may be written to.
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path canonical_;
  std::optional<ProjectFolder> folder_;
  std::optional<std::string> failure_;
  std::optional<std::string> refusal_;
};

// One piece of a file's text: a per-target file's whole text, or a block for a shared file.
// Given as `content`, or as the `skill` compiled for `platform` only when its file is written,
// so a run holds the texts of the files being written rather than of all its files.
struct TreePiece {
  bool merge = false;
  std::string_view platform;
  std::string_view skill_id;
  std::string_view content;
  const library::Skill* skill = nullptr;
};

// One file of a run and, once written, its outcome.
struct TreeFile {
  const DeployTree* tree = nullptr;
  std::string target;             // the project folder, the platform's folder and the file, as joined
  std::string root;               // the platform's deployment folder
  std::filesystem::path rel;      // the file below it
  std::string folder;             // the file's folder below the tree, lexically normal ("" for the tree)
  std::string name;               // the file's name
  std::vector<TreePiece> pieces;  // in the order of their jobs
  bool keep_written = false;      // keep the bytes written (for the drift rows of a tracked file)

  std::exception_ptr error;  // set when the file could not be read or written
  bool changed = false;      // its bytes differed (or it was missing) and were written
  WrittenFile landed;        // where they were written (through a link inside, its target)
  std::string written;       // the bytes written, when kept
  // When its bytes were already right: the file's modification time as the writer found it.
  std::optional<struct timespec> unchanged_mtime;
};

// The lexical checks of a deploy path: `rel` below `root` must not climb out with ".." or be
// absolute. Throws PathGuardError with the path guard's texts.
void check_deploy_rel(std::string_view root, const std::filesystem::path& rel);

// Fills the tree-relative folder and name of `file` from its root and rel.
void place_tree_file(TreeFile& file);

// Writes every file: each one's folder opened (made when missing), a shared file read once and
// every block merged in, and the bytes written only when they differ from the file's. A file
// that is a link inside the project is read and written through it, the link kept. A file
// that fails gets its `error` and does not stop the others. Up to `threads` writers. When files
// changed, each file system written to is synced once at the end. `look`, when given, looks at
// each file a write replaces right before the rename (from any of the writers).
void write_tree_files(std::vector<TreeFile>& files, unsigned threads, const ReplaceLook* look = nullptr);

// The number of writers worth starting for `files` files.
unsigned tree_writer_threads(size_t files);

}  // namespace dm::deploy
