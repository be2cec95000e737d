// A seam through which tests make file writes fail on demand (a full disk, an I/O error, a
// write cut short), so that every writer's failure path can be exercised against a real file
// system. Production never arms it: each call then costs one relaxed load before the system
// call.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace dm {

enum class IoFault {
  none,
  no_space,     // the write fails with ENOSPC
  io_error,     // the write (or sync) fails with EIO
  short_write,  // the write stores half its bytes, the next one fails with ENOSPC: a disk filling up
  sync_error,   // writes go through and the syncs after them fail with EIO: a write-back error
                // of a full or network disk that surfaces only when the data is flushed
};

namespace io_faults_detail {
extern std::atomic<bool> armed;
ssize_t faulty_write(int fd, const void* buf, size_t n);
// The armed fault a write of `n` bytes meets: the errno to fail with, or 0 with `allowed` set
// to the bytes that may be written (fewer than `n` for a write cut short).
int take_write_fault(size_t n, size_t& allowed);
int faulty_fsync(int fd);
int faulty_syncfs(int fd);
}  // namespace io_faults_detail

// ::write, unless a fault is armed.
inline ssize_t io_write(int fd, const void* buf, size_t n) {
  if (!io_faults_detail::armed.load(std::memory_order_relaxed)) [[likely]]
    return ::write(fd, buf, n);
  return io_faults_detail::faulty_write(fd, buf, n);
}

// ::fsync, unless an I/O error is armed.
inline int io_fsync(int fd) {
  if (!io_faults_detail::armed.load(std::memory_order_relaxed)) [[likely]]
    return ::fsync(fd);
  return io_faults_detail::faulty_fsync(fd);
}

// ::syncfs (the whole file system holding `fd`), unless an I/O or sync error is armed.
inline int io_syncfs(int fd) {
  if (!io_faults_detail::armed.load(std::memory_order_relaxed)) [[likely]]
    return ::syncfs(fd);
  return io_faults_detail::faulty_syncfs(fd);
}

// For tests: arms `fault` for every write of this process after the first `spare_writes`
// ones, until cleared. The SQLite files of connections opened while the seam is installed
// (install_sqlite_io_faults in db/) fail the same way.
void arm_io_fault(IoFault fault, int spare_writes = 0);
void clear_io_fault();
IoFault armed_io_fault();

// Clears the armed fault when it goes out of scope.
struct IoFaultScope {
  explicit IoFaultScope(IoFault fault, int spare_writes = 0) { arm_io_fault(fault, spare_writes); }
  ~IoFaultScope() { clear_io_fault(); }
  IoFaultScope(const IoFaultScope&) = delete;
  IoFaultScope& operator=(const IoFaultScope&) = delete;
};

}  // namespace dm
