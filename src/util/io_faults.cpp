#include "util/io_faults.h"

#include <cerrno>
#include <mutex>

namespace dm {
namespace io_faults_detail {

std::atomic<bool> armed{false};

namespace {
std::mutex mutex;
IoFault fault = IoFault::none;
int spare = 0;           // writes still let through
bool cut_short = false;  // a short write was made: the disk is now full

// The fault the next write meets, counting it.
IoFault next_fault() {
  std::lock_guard lock(mutex);
  if (fault == IoFault::none) return IoFault::none;
  if (spare > 0) {
    --spare;
    return IoFault::none;
  }
  return fault;
}
}  // namespace

int take_write_fault(size_t n, size_t& allowed) {
  allowed = n;
  switch (next_fault()) {
    case IoFault::none: return 0;
    case IoFault::no_space: return ENOSPC;
    case IoFault::io_error: return EIO;
    case IoFault::sync_error: return 0;  // only the syncs fail
    case IoFault::short_write: {
      std::lock_guard lock(mutex);
      if (cut_short || n < 2) return ENOSPC;
      cut_short = true;
      allowed = n / 2;
      return 0;
    }
  }
  return 0;
}

ssize_t faulty_write(int fd, const void* buf, size_t n) {
  size_t allowed = n;
  if (const int err = take_write_fault(n, allowed)) {
    errno = err;
    return -1;
  }
  return ::write(fd, buf, allowed);
}

namespace {
// `sync` of `fd`, unless it meets the armed fault: it then fails with EIO.
int sync_unless_faulted(int (*sync)(int), int fd) {
  {
    std::lock_guard lock(mutex);
    if ((fault == IoFault::io_error && spare == 0) || fault == IoFault::sync_error) {
      errno = EIO;
      return -1;
    }
  }
  return sync(fd);
}
}  // namespace

int faulty_fsync(int fd) { return sync_unless_faulted(::fsync, fd); }

int faulty_syncfs(int fd) { return sync_unless_faulted(::syncfs, fd); }

}  // namespace io_faults_detail

void arm_io_fault(IoFault f, int spare_writes) {
  std::lock_guard lock(io_faults_detail::mutex);
  io_faults_detail::fault = f;
  io_faults_detail::spare = spare_writes;
  io_faults_detail::cut_short = false;
  io_faults_detail::armed.store(f != IoFault::none, std::memory_order_relaxed);
}

void clear_io_fault() { arm_io_fault(IoFault::none); }

IoFault armed_io_fault() {
  std::lock_guard lock(io_faults_detail::mutex);
  return io_faults_detail::fault;
}

}  // namespace dm
