// A value behind its own mutex, reachable only through a guard that holds the lock.
//
// In checked builds (DUNMARROW_LOCK_CHECKS: debug and sanitizer builds) the lock knows which
// thread holds it, so code that must run without it (file, network or git work) can say so
// with assert_not_held() and a caller that forgot to release it stops at once with a clear
// message instead of deadlocking or stalling every other command. The database lock also marks
// its thread while held (util/lock_mark.h), which the I/O functions below the app layer check.
#pragma once
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "util/lock_mark.h"

namespace dm {

template <class T>
class Locked {
 public:
  class Guard {
   public:
    Guard(Locked& owner) : owner_(&owner), lock_(owner.mutex_) {
      owner.note_owner(std::this_thread::get_id());
      if (owner.marks_thread_) mark_db_lock_taken();
    }
    ~Guard() {
      if (!lock_.owns_lock()) return;
      owner_->note_owner(std::thread::id());
      if (owner_->marks_thread_) mark_db_lock_released();
    }
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    Locked* owner_;
    std::unique_lock<std::mutex> lock_;
  };

  // Whether the guard marks its thread as holding the database lock, for the I/O checks.
  enum class Mark { none, database };

  explicit Locked(T value, Mark mark = Mark::none) : value_(std::move(value)), marks_thread_(mark == Mark::database) {}
  Guard lock() {
    assert_not_held("Locked::lock (the lock is not re-entrant)");
    return Guard(*this);
  }

  // Whether the calling thread holds the lock (always false in unchecked builds).
  bool held_by_this_thread() const {
#ifdef DUNMARROW_LOCK_CHECKS
    return owner_.load() == std::this_thread::get_id();
#else
    return false;
#endif
  }

  // Stops the process when the calling thread holds the lock; `what` names the caller.
  void assert_not_held(const char* what) const {
    if (held_by_this_thread()) {
      std::fprintf(stderr, "lock check: %s must be called without the database lock held\n", what);
      std::abort();
    }
  }

 private:
  void note_owner(std::thread::id id) {
#ifdef DUNMARROW_LOCK_CHECKS
    owner_.store(id);
#else
    (void)id;
#endif
  }

  std::mutex mutex_;
  T value_;
  bool marks_thread_;
#ifdef DUNMARROW_LOCK_CHECKS
  std::atomic<std::thread::id> owner_{};
#endif
};

}  // namespace dm
