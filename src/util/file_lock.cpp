#include "util/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "util/files.h"

namespace dm {

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& lock_file)
    : fd_(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600)) {
  if (fd_.get() < 0) throw FileLockError(os_error_text(errno));
  // flock locks belong to the open file, so two threads of one process exclude each other too.
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw FileLockError(os_error_text(errno));
  }
}

}  // namespace dm
