#include "util/writer_lease.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "util/files.h"
#include "util/log.h"

namespace dm {

namespace {

constexpr std::string_view kLeaseLogTarget = "vellomar_lib::util::writer_lease";
// How often a refused lease is asked for again while the wait lasts.
constexpr std::chrono::milliseconds kRetryEvery{10};

struct Seam {
  std::mutex mutex;
  std::function<void(int)> on_refused;
  std::chrono::milliseconds wait = kWriterWait;
};
std::atomic<bool> seam_armed{false};

Seam& seam() {
  static auto* s = new Seam;  // never destroyed: writes may run during exit
  return *s;
}

std::chrono::milliseconds wait_bound() {
  if (!seam_armed.load(std::memory_order_relaxed)) [[likely]]
    return kWriterWait;
  std::lock_guard lock(seam().mutex);
  return seam().wait;
}

void tell_refused(int refusals) {
  if (!seam_armed.load(std::memory_order_relaxed)) [[likely]]
    return;
  std::function<void(int)> hook;
  {
    std::lock_guard lock(seam().mutex);
    hook = seam().on_refused;
  }
  if (hook) hook(refusals);
}

void ignore_break_signal(int) {}

// A program that opens the file for writing while the lease is held breaks it, and the kernel
// tells the holder with SIGIO, whose default ends the process. The break needs no answer (the
// lease goes with the rename a moment later), so SIGIO gets a handler that does nothing, unless
// the process already handles it. A handler, not SIG_IGN: children do not inherit it.
void keep_break_signal_harmless() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction quiet {};
    quiet.sa_handler = ignore_break_signal;
    quiet.sa_flags = SA_RESTART;
    sigemptyset(&quiet.sa_mask);
    ::sigaction(SIGIO, &quiet, nullptr);
  });
}

void log_unavailable_once(int err) {
  static std::atomic<bool> logged{false};
  if (logged.exchange(true)) return;
  log::warn(kLeaseLogTarget,
            "files are replaced without checking that no other program is writing them: no lease can be taken "
            "here ({})",
            os_error_text(err));
}

}  // namespace

WriterLease WriterLease::take(int dir_fd, const std::string& name) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ELOOP) return {State::NoFile, UniqueFd()};
    // Unreadable to us, or held under another program's write lease: no look is possible.
    log_unavailable_once(errno);
    return {State::Unavailable, UniqueFd()};
  }
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {State::NoFile, UniqueFd()};
  keep_break_signal_harmless();
  const auto until = std::chrono::steady_clock::now() + wait_bound();
  for (int refusals = 1;; ++refusals) {
    if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) return {State::Held, std::move(fd)};
    if (errno != EAGAIN) {
      log_unavailable_once(errno);
      return {State::Unavailable, UniqueFd()};
    }
    tell_refused(refusals);
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kRetryEvery, until - now));
  }
  // Asked once more after the wait, so a holder that closed during the last pause is seen.
  if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) return {State::Held, std::move(fd)};
  return {State::WritersStayed, UniqueFd()};
}

void WriterLease::release() {
  if (fd_.get() < 0) return;
  ::fcntl(fd_.get(), F_SETLEASE, F_UNLCK);
  fd_.reset();
}

void set_writer_lease_seam(std::function<void(int)> on_refused, std::chrono::milliseconds wait) {
  std::lock_guard lock(seam().mutex);
  seam_armed.store(static_cast<bool>(on_refused), std::memory_order_relaxed);
  seam().wait = on_refused ? wait : kWriterWait;
  seam().on_refused = std::move(on_refused);
}

}  // namespace dm
