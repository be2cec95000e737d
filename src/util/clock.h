// Time for background work: a clock that waits can be the real steady clock or a manual one
// that tests move forward, and a stop signal that wakes every waiter at once.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace dm {

// Raised once to ask background work to stop; every wait on it returns at once.
class StopSignal {
 public:
  void raise();
  bool raised() const;

 private:
  friend class SystemClock;
  friend class ManualClock;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Waits until now() reaches `deadline` or `stop` is raised; true when the deadline came
  // and the signal was not raised.
  virtual bool wait_until(TimePoint deadline, StopSignal& stop) = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  bool wait_until(TimePoint deadline, StopSignal& stop) override;
};

// A clock that moves only when advanced; waiters whose deadline has come wake up.
class ManualClock final : public Clock {
 public:
  TimePoint now() const override { return TimePoint(Duration(now_.load())); }
  bool wait_until(TimePoint deadline, StopSignal& stop) override;

  void advance(Duration by);
  // Blocks until at least `count` waits are in progress (a test's way to know that a job has
  // gone to sleep before it moves the clock). False when `real_limit` passes first.
  bool await_sleepers(size_t count, std::chrono::milliseconds real_limit = std::chrono::seconds(10));

 private:
  std::atomic<Duration::rep> now_{0};
  std::mutex mutex_;
  std::condition_variable sleepers_changed_;
  std::multiset<StopSignal*> sleepers_;
};

}  // namespace dm
