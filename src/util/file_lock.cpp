#include "util/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "util/files.h"

namespace dm {

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& lock_file, std::chrono::milliseconds max_wait)
    : fd_(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600)) {
  if (fd_.get() < 0) throw FileLockError(os_error_text(errno));
  // flock has no time-out of its own, so a busy lock is tried again at growing intervals (a
  // holder that is about to finish is met within a few milliseconds, a stuck one costs little).
  // flock locks belong to the open file, so two threads of one process exclude each other too.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + max_wait;
  std::chrono::milliseconds pause{1};
  while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw FileLockError(os_error_text(errno));
    const auto now = Clock::now();
    if (now >= deadline) throw FileLockBusy("held by another holder");
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

}  // namespace dm
