// A thin wrapper over Linux inotify for watching the direct entries of folders. Each read
// yields the full paths that were created, opened, written, closed, moved or removed, plus
// the folders whose watch ended and a flag for a kernel queue overflow (events were lost).
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace dm::platform {

enum class FolderChange {
  Created,     // a new entry was created or linked (a new file's content may still be on its way)
  MovedIn,     // an entry was moved in under this name (whole: a rename is atomic)
  Modified,    // bytes were written or the file was truncated (more may follow)
  Opened,      // the file was opened, for reading or writing
  ClosedRead,  // a handle opened only for reading was closed
  Written,     // a handle opened for writing was closed
  Removed,     // deleted, or moved away from this name
  FolderGone,  // the watched folder itself was deleted, moved or unmounted; its watch ended
  Other,       // anything else the kernel reported
};

struct FolderEvent {
  FolderChange change;
  std::filesystem::path path;  // the entry's full path (the folder itself for FolderGone)
};

struct InotifyBatch {
  std::vector<FolderEvent> events;
  bool overflow = false;  // the kernel dropped events: every watched path may have changed
  bool woken = false;     // wake() was called; the reader should stop
};

class Inotify {
 public:
  // Throws std::system_error when the kernel refuses an instance (per-user instance limit).
  Inotify();
  ~Inotify();
  Inotify(const Inotify&) = delete;
  Inotify& operator=(const Inotify&) = delete;

  // Watches the direct entries of `folder` (not its subfolders). The error is the kernel's
  // (ENOSPC when the user's watch limit is reached, ENOENT, ENOTDIR, EACCES, ...).
  std::error_code add_folder(const std::filesystem::path& folder);
  // Stops watching `folder`; nothing happens when it is not watched.
  void remove_folder(const std::filesystem::path& folder);
  bool watches(const std::filesystem::path& folder) const { return watch_of_.count(folder.native()) > 0; }
  size_t folder_count() const { return folders_.size(); }

  // Waits up to `timeout` (forever when absent) for events or a wake, then returns what is
  // ready (up to a bounded amount; the rest stays for the next call) without waiting further.
  // An empty, not woken batch means the time ran out.
  InotifyBatch read(std::optional<std::chrono::milliseconds> timeout);

  // Makes every current and later read() return at once with `woken` set. Safe from any thread.
  void wake();

 private:
  void decode(const char* data, size_t length, InotifyBatch& out);

  int fd_ = -1;
  int wake_fd_ = -1;
  std::unordered_map<int, std::filesystem::path> folders_;
  std::unordered_map<std::string, int> watch_of_;  // folder text -> watch descriptor
};

}  // namespace dm::platform
