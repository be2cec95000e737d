// The thread's "holds the database lock" mark and the check the I/O functions make against it.
//
// File, process, git and network work never runs under the database lock, since every other
// command waits on it meanwhile. In checked builds (DUNMARROW_LOCK_CHECKS: debug and sanitizer
// builds) the lock's guard marks its thread, and the process runner, the git runner, the HTTP
// send, atomic_write and the regular-file readers stop the process when called on a marked
// thread. Work that must read files under the lock says so with an IoUnderLock scope. In other
// builds all of this compiles to nothing.
#pragma once
#include <cstdio>
#include <cstdlib>

namespace dm {

namespace lock_mark_detail {
#ifdef DUNMARROW_LOCK_CHECKS
inline thread_local int held = 0;     // database lock guards alive on this thread
inline thread_local int allowed = 0;  // IoUnderLock scopes open on this thread
#endif
}  // namespace lock_mark_detail

// Marks the calling thread while the database lock is held; the lock's guard owns one.
inline void mark_db_lock_taken() {
#ifdef DUNMARROW_LOCK_CHECKS
  ++lock_mark_detail::held;
#endif
}
inline void mark_db_lock_released() {
#ifdef DUNMARROW_LOCK_CHECKS
  --lock_mark_detail::held;
#endif
}

// Whether the calling thread holds the database lock (always false in unchecked builds).
inline bool thread_holds_db_lock() {
#ifdef DUNMARROW_LOCK_CHECKS
  return lock_mark_detail::held > 0;
#else
  return false;
#endif
}

// Stops the process when the calling thread holds the database lock outside an IoUnderLock
// scope; `what` names the I/O function.
inline void assert_io_allowed(const char* what) {
#ifdef DUNMARROW_LOCK_CHECKS
  if (lock_mark_detail::held > 0 && lock_mark_detail::allowed == 0) {
    std::fprintf(stderr, "lock check: %s must be called without the database lock held\n", what);
    std::abort();
  }
#else
  (void)what;
#endif
}

// Allows I/O under the database lock for its life on the calling thread. Each use is a named
// exception to the rule: `reason` says why the work cannot be split from its writes.
class IoUnderLock {
 public:
  explicit IoUnderLock(const char* reason) {
    (void)reason;
#ifdef DUNMARROW_LOCK_CHECKS
    ++lock_mark_detail::allowed;
#endif
  }
  ~IoUnderLock() {
#ifdef DUNMARROW_LOCK_CHECKS
    --lock_mark_detail::allowed;
#endif
  }
  IoUnderLock(const IoUnderLock&) = delete;
  IoUnderLock& operator=(const IoUnderLock&) = delete;
};

}  // namespace dm
