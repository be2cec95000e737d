/*
 * Implements the stop signal and the two clocks' waits. Both clocks wait on the StopSignal's own
 * mutex and condition variable, which they reach as friends. SystemClock waits with a real
 * deadline. ManualClock waits with no deadline of its own and records the signal in a multiset of
 * sleepers, so advance() can wake each sleeper and await_sleepers() can count them.
 */
#include "util/clock.h"

namespace dm {

void StopSignal::raise() {
  {
    std::lock_guard lock(mutex_);
    raised_ = true;
  }
  // Notifying after the lock is released lets woken waiters take the mutex at once.
  cv_.notify_all();
}

bool StopSignal::raised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}

bool SystemClock::wait_until(TimePoint deadline, StopSignal& stop) {
  std::unique_lock lock(stop.mutex_);
  // With no deadline here, a ManualClock waiter rechecks now() only when advance() notifies it.
  stop.cv_.wait_until(lock, deadline, [&] { return stop.raised_; });
  return !stop.raised_;
}

bool ManualClock::wait_until(TimePoint deadline, StopSignal& stop) {
  {
    std::lock_guard lock(mutex_);
    sleepers_.insert(&stop);
  }
  sleepers_changed_.notify_all();
  bool deadline_came;
  {
    std::unique_lock lock(stop.mutex_);
    stop.cv_.wait(lock, [&] { return stop.raised_ || now() >= deadline; });
    // Read under the lock, so a stop raised as the deadline arrives still returns false.
    deadline_came = !stop.raised_;
  }
  {
    std::lock_guard lock(mutex_);
    // erase(find) drops a single entry, so another wait on the same signal stays counted.
    sleepers_.erase(sleepers_.find(&stop));
  }
  sleepers_changed_.notify_all();
  return deadline_came;
}

void ManualClock::advance(Duration by) {
  now_ += by.count();
  std::lock_guard lock(mutex_);
  // Taking each waiter's own mutex orders the wake-up after its predicate check.
  for (StopSignal* signal : sleepers_) {
    std::lock_guard signal_lock(signal->mutex_);
    signal->cv_.notify_all();
  }
}

bool ManualClock::await_sleepers(size_t count, std::chrono::milliseconds real_limit) {
  std::unique_lock lock(mutex_);
  return sleepers_changed_.wait_for(lock, real_limit, [&] { return sleepers_.size() >= count; });
}

}  // namespace dm
