// Deployed files written below a project folder through open folder descriptors. A run
// resolves and opens each project folder once; every folder below it is opened, or made,
// relative to its parent without following links, and every file is compared with what is on
// disk and written only when its bytes differ: a new file is written as an unnamed temporary in
// its folder and linked under its name once whole; an existing one is replaced through an
// exclusive temporary file whose name no other writer uses, renamed over the target. Either way no
// reader sees a file part written. Files of independent targets are written on several threads.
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

namespace dm::deploy {

// The step of a deploy write that failed.
enum class DeployStep {
  NoRoot,       // the platform compiles but has no deployment folder
  CreateDir,    // a folder could not be made
  Read,         // the shared instruction file exists but cannot be read as text
  LinkOutside,  // the shared instruction file is a link that leads out of the project folder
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

// Whose rule a project folder is judged by when it is opened: the home and data folders of
// project_root_refusal.
struct ProjectFolderRule {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> app_data_dir;
};

// A project folder of a run, resolved and opened once (made first when it does not exist),
// without following a link from the file-system root down, so every write of the run lands in
// the folder that was resolved. With a rule, the folder that was opened is judged by it too.
class DeployTree {
 public:
  explicit DeployTree(std::filesystem::path dir, const ProjectFolderRule* rule = nullptr);
  ~DeployTree();
  DeployTree(const DeployTree&) = delete;
  DeployTree& operator=(const DeployTree&) = delete;

  const std::filesystem::path& dir() const { return dir_; }              // as given
  const std::filesystem::path& canonical() const { return canonical_; }  // empty when not opened
  int fd() const { return fd_; }
  int error() const { return error_; }  // errno of making or opening it; 0 when open
  // The rule's refusal of the folder that was opened; none when it may be written to.
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path canonical_;
  int fd_ = -1;
  int error_ = 0;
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
// that fails gets its `error` and does not stop the others. Up to `threads` writers. When files
// changed, each file system written to is synced once at the end.
void write_tree_files(std::vector<TreeFile>& files, unsigned threads);

// The number of writers worth starting for `files` files.
unsigned tree_writer_threads(size_t files);

}  // namespace dm::deploy
