// A value behind its own mutex, reachable only through a guard that holds the lock.
//
// In checked builds (DUNMARROW_LOCK_CHECKS: debug and sanitizer builds) the lock knows which
// thread holds it, so code that must run without it (file, network or git work) can say so
// with assert_not_held() and a caller that forgot to release it stops at once with a clear
// message instead of deadlocking or stalling every other command.
#pragma once
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace dm {

template <class T>
class Locked {
 public:
  class Guard {
   public:
    Guard(Locked& owner) : owner_(&owner), lock_(owner.mutex_) { owner.note_owner(std::this_thread::get_id()); }
    ~Guard() {
      if (lock_.owns_lock()) owner_->note_owner(std::thread::id());
    }
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    Locked* owner_;
    std::unique_lock<std::mutex> lock_;
  };

  explicit Locked(T value) : value_(std::move(value)) {}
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
#ifdef DUNMARROW_LOCK_CHECKS
  std::atomic<std::thread::id> owner_{};
#endif
};

}  // namespace dm
