// Before a write replaces a file, it makes sure no other program still has that file open for
// writing: whatever such a program wrote after the replacement would land in the replaced file
// and be lost. A read lease (F_SETLEASE with F_RDLCK) is granted only while nobody has the file
// open for writing, and while it is held an open for writing waits for it; so it is asked for
// until it is granted or kWriterWait has passed, held across the rename and let go right after.
// Where no lease can be had (a file of another owner without CAP_LEASE, a file system without
// leases) the write goes on without the check, as it did before; that is logged once.
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "util/unique_fd.h"

namespace dm {

// How long a write waits for another program to close the file it replaces.
inline constexpr std::chrono::milliseconds kWriterWait{1500};

class WriterLease {
 public:
  enum class State {
    Held,           // nobody else writes the file; the rename may go ahead
    NoFile,         // nothing to replace (no entry, a link, not a regular file)
    Unavailable,    // no lease can be had here: the write goes on unchecked
    WritersStayed,  // another program kept it open for writing the whole wait
  };

  // Waits for other programs to close the entry `name` of the open folder `dir_fd` for writing.
  static WriterLease take(int dir_fd, const std::string& name);

  WriterLease(WriterLease&&) noexcept = default;
  WriterLease& operator=(WriterLease&&) noexcept = default;
  ~WriterLease() { release(); }

  State state() const { return state_; }
  // Lets the lease go (the file's writers may open it again); done on destruction too.
  void release();

 private:
  WriterLease(State state, UniqueFd fd) : state_(state), fd_(std::move(fd)) {}
  State state_;
  UniqueFd fd_;
};

// For tests: `on_refused` is called each time the lease is refused because the file is open for
// writing elsewhere, with the number of refusals so far, and `wait` stands in for kWriterWait.
// An empty hook restores both.
void set_writer_lease_seam(std::function<void(int refusals)> on_refused, std::chrono::milliseconds wait = kWriterWait);

}  // namespace dm
