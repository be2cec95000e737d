// Whole-file writes that no reader ever sees half done: the bytes go to a temporary file
// beside the target (".{file name}.{16 random hex digits}.vellomar-tmp", a new name for each
// writer), which is synced and then renamed over the target. Every writer of the application
// names its temporaries so, and every write into a folder sweeps it of temporaries that writers
// which died left there more than a day ago; a fresh one may be a running writer's and stays.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace dm {

// A failed atomic write. what() is the text shown to the user: the operating system's
// "<strerror> (os error N)", or "path has no parent" for a target that is a root folder.
class AtomicWriteError : public std::system_error {
 public:
  AtomicWriteError(int err, std::string text)
      : std::system_error(err, std::generic_category()), text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// A replacing write left undone because another program kept the file open for writing the whole
// time the write waited for it (see util/writer_lease.h). The temporary is gone again.
class WriterStayedError : public AtomicWriteError {
 public:
  WriterStayedError() : AtomicWriteError(EBUSY, "open for writing in another program") {}
};

// A new temporary name for a target: ".{file name}.{16 random hex digits}.vellomar-tmp",
// "out" standing in for a target without a file name.
std::string atomic_temp_name(const std::filesystem::path& target);

// Whether an entry of the open folder is named as a writer's temporary: ".{name}.{16 hex
// digits}.vellomar-tmp" or ".{name}.{pid}-{n}.vellomar-tmp" anywhere, and the looser forms of
// earlier versions (".{name}.vellomar-tmp", ".{name}.{pid}.vellomar-copy") only beside the file
// `{name}` they stood in for, so a user's own ".notes.vellomar-tmp" is never taken for one.
bool is_write_temporary(int dir_fd, std::string_view entry);

// A look at the file a write is about to replace, for a caller that keeps a record of what the
// files it writes held (the drift inventory): the replaced bytes are seen before they are gone.
class ReplaceLook {
 public:
  // The file before_replace looked at, when it wants to see what the rename replaced.
  struct Looked {
    bool watch = false;  // false: the write renames as usual and after_replace is not called
    size_t key = 0;      // the caller's own, handed back to after_replace
    dev_t dev = 0;       // the file looked at (all zero when there was none)
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};
  };

  // Called once the file holding `bytes` (`file` its facts) is whole and before it takes `name`
  // in the folder `dir_fd` (`dir` its facts), whether it replaces an entry or is new: whoever
  // judges the name afterwards may learn here that the bytes are the writer's own. Never throws.
  virtual void before_naming(int dir_fd, const struct stat& dir, const std::string& name, const struct stat& file,
                             std::string_view bytes) const noexcept = 0;
  // Called when the file before_naming was told of (`file` its facts) did not take its name after
  // all (another program kept the file open for writing, or the rename failed): its bytes are no
  // longer the writer's own to claim. Never throws.
  virtual void naming_failed(const struct stat& file) const noexcept = 0;
  // Called once the temporary is whole, right before it replaces `name` in the folder `dir_fd`
  // (`dir` its facts). `bytes` are the bytes being written. Never throws.
  virtual Looked before_replace(int dir_fd, const struct stat& dir, const std::string& name,
                                std::string_view bytes) const noexcept = 0;
  // Called after the rename for a `watch`ed write, while the entry that was replaced still lies
  // under the name `replaced` in the same folder (it is removed afterwards): a file that is not
  // the one looked at before (an outside write landed between the look and the rename) is looked
  // at now. Never throws.
  virtual void after_replace(int dir_fd, const std::string& replaced, const Looked& looked,
                             std::string_view bytes) const noexcept = 0;

 protected:
  ~ReplaceLook() = default;
};

// How atomic_write_in_folder writes.
struct InFolderWrite {
  std::optional<mode_t> mode;  // the bits exactly (umask not applied); else 0666 less the umask
  bool replace = true;         // false: an entry already under the name stays and the write fails (EEXIST)
  bool sync = true;            // sync the file (and the folder after the rename); false when the
                               // caller syncs the file system once after a batch
  bool expect_new = false;     // the name is free: try an unnamed temporary linked in once whole
  // Looks at the file a replacing write replaces, right before the rename. When it watches the
  // write, the temporary is exchanged with the entry instead of renamed over it, so the replaced
  // file can be looked at again should an outside write have slipped in between.
  const ReplaceLook* look = nullptr;
  // Before replacing a file, waits a bounded time for other programs to close it for writing,
  // and fails with WriterStayedError when one keeps it open.
  bool wait_for_writers = false;
};

// The file as it landed.
struct InFolderWritten {
  dev_t dev = 0;
  ino_t ino = 0;
};

// Writes `contents` as `name` (one file name, no "/") in the open folder `dir_fd` through a
// temporary of its own and a rename within that folder, so the file lands in the folder that was
// opened whatever happens to its path meanwhile. Whatever entry is under the name is replaced,
// never written through. Throws AtomicWriteError.
InFolderWritten atomic_write_in_folder(int dir_fd, const std::string& name, std::string_view contents,
                                       const InFolderWrite& options);

// Writes `contents` to `target` through a temporary file of its own and a rename, creating
// missing parent folders first, so two processes writing one file at once both succeed and
// the file ends as one of them wrote it. The temporary is created exclusively and never
// through a link, and is removed again on any failure. Writes to the same target from threads of this process
// run one at a time. `mode`, when given, is the new file's permission bits exactly (umask
// not applied); otherwise 0666 less the umask. Throws AtomicWriteError.
void atomic_write(const std::filesystem::path& target, std::string_view contents,
                  std::optional<mode_t> mode = std::nullopt);

// One file of a batch write; `error` is set when that file could not be written.
struct BatchedWrite {
  std::filesystem::path target;
  std::string_view contents;
  std::optional<mode_t> mode;
  std::optional<AtomicWriteError> error;
};

// Writes each file as atomic_write does, with two syncs per file system instead of two per
// file: every temporary file is written, the file system is synced once, the temporaries are
// renamed over their targets, and the file system is synced again so the renames last. A file
// that fails leaves its target as it was and does not stop the others.
void atomic_write_batch(std::vector<BatchedWrite>& files);

// Removes the writers' temporaries (files and links, never folders) more than a day old from
// the open folder now, however lately it was searched: for a rerun that clears what a killed
// run left in the folders it writes. A fresh one may be a running writer's and stays.
void remove_stale_write_temporaries(int dir_fd);

// For tests: the next write into any folder searches it for stale temporaries again.
void forget_stale_temporary_scans();

}  // namespace dm
