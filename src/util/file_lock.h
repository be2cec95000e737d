// An advisory lock on a lock file, for work that several processes may do on one file at once:
// held from construction to destruction. The lock file is never the file being changed, since
// a file replaced by rename takes no lock along to its successor.
#pragma once
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "util/unique_fd.h"

namespace dm {

struct FileLockError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The lock stayed taken by another holder for the whole wait.
struct FileLockBusy : FileLockError {
  using FileLockError::FileLockError;
};

class ExclusiveFileLock {
 public:
  // Creates the lock file when missing (owner-only) and waits at most `max_wait` for the lock.
  // Throws FileLockBusy when another holder kept it all that time ("held by another holder"),
  // FileLockError with the system's message when the file cannot be opened or locked.
  ExclusiveFileLock(const std::filesystem::path& lock_file, std::chrono::milliseconds max_wait);
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

 private:
  // Closing the descriptor releases the lock.
  UniqueFd fd_;
};

}  // namespace dm
