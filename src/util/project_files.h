// The one door to the files below a project folder (and below any folder the application reads
// or writes inside, such as a boilerplate's source or an assistant's folder in the home). The
// folder is opened once; every folder and file below it is reached from that descriptor, one
// name at a time. A link, to a folder or to a file, is followed only when what it opens lies
// inside the folder, judged on the descriptor that was opened: a link swapped in between a check
// and a use leads nowhere else. Only regular files are read (a FIFO, a device or a /proc file is
// refused at once), and a file is read whole only up to kMaxWholeFileBytes. Writes go through a
// temporary file and a rename in the folder that was opened; a write through a link inside the
// folder lands in the link's target and leaves the link a link.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors.h"
#include "util/files.h"
#include "util/unique_fd.h"

namespace dm {

class ReplaceLook;  // util/atomic_write.h

// Why a file below a folder could not be reached, read or written.
enum class ProjectFileFault {
  System,       // the operating system refused: "{path}: {reason} (os error N)"
  Missing,      // "{path} does not exist"
  LinkOutside,  // "{path} is a link to {where}, outside the project"
  NotFolder,    // "{path} is not a folder"
  NotRegular,   // "{path} is not a regular file"
  IsFolder,     // "{path} is a folder"
  TooLarge,     // "{path} is larger than the ... a file read whole may hold"
  BadPath,      // "{path} leads out of the project" (an absolute part or "..")
  HeldOpen,     // "{path} is open for writing in another program; left unwritten"
};

// A failure below a folder; what() names the path and the reason in words.
class ProjectFileError : public CommandError {
 public:
  ProjectFileError(ProjectFileFault fault, int err, std::string text)
      : CommandError(std::move(text)), fault_(fault), error_(err) {}
  ProjectFileFault fault() const { return fault_; }
  int error() const { return error_; }  // the errno that stands closest (ENOENT, ENOTDIR, EFBIG, ...)

 private:
  ProjectFileFault fault_;
  int error_;
};

// Whose rule a project folder is judged by (project_root_refusal): the home and data folders.
struct ProjectFolderRule {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> app_data_dir;
};

// What an entry is. Listings give the entry itself (a link is Link); looking a path up follows
// links inside the folder, so it gives what the link opens, or LinkOutside.
enum class EntryKind { Missing, Folder, Regular, Link, Other, LinkOutside };

struct ListedEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;  // of the entry itself, never followed
};

// What a path below the folder leads to, links inside followed.
struct FileFacts {
  EntryKind kind = EntryKind::Missing;  // Missing, Folder, Regular, Other or LinkOutside
  uint64_t size = 0;
  struct timespec mtime {};
  struct timespec ctime {};  // when the entry's facts last changed (a rename in, a chmod, a write)
  mode_t mode = 0;           // permission bits
  dev_t dev = 0;
  ino_t ino = 0;
  std::string error_text;  // why, for LinkOutside and for a lookup that failed otherwise
};

// How a file is written.
struct WriteOptions {
  std::optional<mode_t> mode;         // the permission bits exactly; else an existing file keeps its own
                                      // and a new one gets 0666 less the umask
  bool replace = true;                // false: an entry already there stays and the write fails (EEXIST)
  bool sync = true;                   // sync the file before the rename; false when the caller syncs the
                                      // file system once after a batch
  const ReplaceLook* look = nullptr;  // looks at the file a write replaces, right before the rename
  bool wait_for_writers = true;       // a file another program keeps open for writing is left unwritten
};

// The file a write landed in: its identity, and where a link led the bytes.
struct WrittenFile {
  dev_t dev = 0;
  ino_t ino = 0;
  std::filesystem::path through_link;  // the real path of the file a link named; empty when none did
};

class ProjectFolder {
 public:
  // Opens the folder at an absolute path whose links are already resolved (a guard root, a
  // folder canonicalised once for the call): from the file-system root down without following
  // any link, made first when `create`. `shown` is how messages name it (the path itself when
  // empty). Throws ProjectFileError.
  static ProjectFolder open_resolved(const std::filesystem::path& real, bool create, std::filesystem::path shown = {});

  // Opens a project folder by the path the user gave: judged by the project-folder rule,
  // resolved once, opened as above and judged again where it was opened, so a swap between the
  // judgement and the open is caught. Throws CommandError with the refusal text
  // ("Refused to use {} as a project folder: {}") or ProjectFileError.
  static ProjectFolder open_project(std::string_view path_text, const ProjectFolderRule& rule, bool create);

  ProjectFolder(ProjectFolder&&) noexcept = default;
  ProjectFolder& operator=(ProjectFolder&&) noexcept = default;

  // The folder at `rel` below this one as a folder of its own, judged against the same root: a
  // link in it that leads elsewhere inside the root is still followed. `shown` is how messages
  // name it (else this folder's name joined with rel). Throws ProjectFileError.
  ProjectFolder below(const std::filesystem::path& rel, bool create, std::filesystem::path shown = {}) const;

  int fd() const { return fd_.get(); }
  const std::filesystem::path& shown() const { return shown_; }  // as the caller named it
  const std::filesystem::path& real() const { return real_; }    // where the opened folder is
  const std::filesystem::path& bound() const { return bound_; }  // the root links must stay in
  // How messages name `rel` below the folder.
  std::filesystem::path shown_path(const std::filesystem::path& rel) const;

  // Every `rel` below is relative and plain: "." parts are skipped; an absolute path or ".."
  // fails with BadPath before anything is touched. An empty rel names the folder itself.

  // The folder at `rel`, made (with every missing folder on the way) when `create`.
  UniqueFd open_folder(const std::filesystem::path& rel, bool create) const;
  // One step of a walk that keeps its own open folders: `name` in the open folder `parent`,
  // which lies at `parent_rel`. `made` tells whether this call made it.
  UniqueFd open_child_folder(int parent, std::string_view parent_rel, std::string_view name, bool create,
                             bool* made = nullptr) const;

  // A regular file opened for reading, with its facts.
  UniqueFd open_file(const std::filesystem::path& rel, FileFacts* facts = nullptr) const;
  UniqueFd open_file_in(int folder, std::string_view folder_rel, std::string_view name,
                        FileFacts* facts = nullptr) const;

  // The readers of util/files.h, below the folder. Failures come back in the result, worded as
  // ProjectFileError words them (error is the errno that stands closest; EPERM for a link that
  // leads out); none of them throws.
  FileRead try_read(const std::filesystem::path& rel, uint64_t max_bytes = kMaxWholeFileBytes) const;
  FileRead try_read_head(const std::filesystem::path& rel, uint64_t max_bytes) const;
  BoundedRead read_up_to(const std::filesystem::path& rel, uint64_t max_bytes) const;
  FileRead try_stream(const std::filesystem::path& rel, const std::function<void(std::string_view)>& consume) const;
  // The whole file; throws ProjectFileError.
  std::string read(const std::filesystem::path& rel, uint64_t max_bytes = kMaxWholeFileBytes) const;

  // What `rel` leads to; never throws.
  FileFacts stat(const std::filesystem::path& rel) const;
  FileFacts stat_in(int folder, std::string_view folder_rel, std::string_view name) const;
  // The entry at `rel` itself, a link not followed (its folder's links inside are).
  EntryKind entry_kind(const std::filesystem::path& rel) const;
  // The entries of the folder at `rel`, sorted by name (byte order). Throws ProjectFileError.
  // `list_open` stops reading once it holds `limit` entries, so a walk with a budget never holds
  // a folder of millions of names: getting `limit` back means there may be more.
  std::vector<ListedEntry> list(const std::filesystem::path& rel) const;
  std::vector<ListedEntry> list_open(int folder, const std::filesystem::path& folder_rel,
                                     size_t limit = SIZE_MAX) const;
  // The text of the link at `rel`, unfollowed. Throws ProjectFileError.
  std::string link_text(const std::filesystem::path& rel) const;

  // Writes `bytes` as the file at `rel` through a temporary and a rename, making missing
  // folders. A file that another program keeps open for writing while the write waits for it
  // (kWriterWait) is left as it is (HeldOpen). Throws ProjectFileError.
  WrittenFile write(const std::filesystem::path& rel, std::string_view bytes, const WriteOptions& options = {}) const;
  WrittenFile write_in(int folder, std::string_view folder_rel, std::string_view name, std::string_view bytes,
                       const WriteOptions& options = {}) const;
  // Puts a link with the text `target` at `rel`, replacing whatever entry is there (never
  // writing through it). Throws ProjectFileError.
  void put_link(const std::filesystem::path& rel, std::string_view target) const;
  // Sets the permission bits of the folder at `rel`. Throws ProjectFileError.
  void set_folder_mode(const std::filesystem::path& rel, mode_t mode) const;

 private:
  ProjectFolder() = default;
  class Shown;
  // Walks `rel` from the open folder `start` (shown as `start_shown`), one name at a time.
  UniqueFd walk_from(int start, const std::filesystem::path& start_shown, const std::filesystem::path& rel, bool create,
                     int depth) const;
  UniqueFd walk(const std::filesystem::path& rel, bool create) const;
  UniqueFd step(int parent, const Shown& shown, const std::string& name, bool create, bool* made, int depth) const;
  UniqueFd follow_folder_link(int parent, const Shown& shown, const std::string& name, bool create, int depth) const;
  struct Placed;
  Placed place_for_write(int folder, const Shown& shown, const std::string& name, int depth) const;
  std::optional<std::filesystem::path> link_target(int folder, const Shown& shown, const std::string& name) const;
  UniqueFd open_file_at(int folder, const Shown& shown, const std::string& name, FileFacts* facts) const;
  FileFacts stat_at(int folder, const Shown& shown, const std::string& name) const;
  WrittenFile write_at(int folder, const Shown& shown, const std::string& name, std::string_view bytes,
                       const WriteOptions& options) const;
  bool inside(const std::filesystem::path& real) const;

  std::shared_ptr<const UniqueFd> bound_fd_;  // the root, shared by the folders below it
  std::filesystem::path bound_;
  UniqueFd fd_;
  std::filesystem::path shown_;
  std::filesystem::path real_;
};

// The plain form of a relative path: "." parts dropped; none when it is absolute, holds ".." or
// a NUL byte.
std::optional<std::filesystem::path> plain_rel_path(const std::filesystem::path& rel);

// The entry `name` of a folder the door opened, for a look at what it holds: never through a link,
// never blocking on a FIFO. A writer's hooks get the folder's descriptor, not its path. A negative
// descriptor (errno set) when there is no such regular entry to open.
UniqueFd open_entry_for_look(int folder_fd, const std::string& name);

// The folder that holds the folder `folder_fd` (the root holds itself), for a walk up by descriptor.
UniqueFd open_parent_folder(int folder_fd);

}  // namespace dm
