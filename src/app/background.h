// One way to run long-lived background work (watchers, schedulers, ingestion): a job runs its
// body on its own thread, sleeps through the clock so tests can drive time, stops at once when
// asked, and reports a failure to the interface instead of dying silently.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "util/clock.h"
#include "util/json.h"

namespace dm {

// What a running body sees: its stop signal, the clock, and a way to report a failure that
// does not end the job.
class JobContext {
 public:
  JobContext(std::string_view name, StopSignal& stop, Clock& clock, std::function<void(const std::string&)> report)
      : name_(name), stop_(stop), clock_(clock), report_(std::move(report)) {}

  std::string_view name() const { return name_; }
  bool stopping() const { return stop_.raised(); }
  Clock& clock() { return clock_; }
  // Sleep on the job's clock; false as soon as a stop is requested.
  bool sleep_for(Clock::Duration d) { return clock_.wait_until(clock_.now() + d, stop_); }
  bool sleep_until(Clock::TimePoint t) { return clock_.wait_until(t, stop_); }
  // Records a failure and sends it to the interface; the body carries on.
  void report_error(const std::string& message) { report_(message); }

 private:
  std::string_view name_;
  StopSignal& stop_;
  Clock& clock_;
  std::function<void(const std::string&)> report_;
};

// Called with the job name and message for every failure a job records.
using JobErrorSink = std::function<void(const std::string& job, const std::string& message)>;

class BackgroundJob {
 public:
  using Body = std::function<void(JobContext&)>;

  BackgroundJob(std::string name, std::shared_ptr<Clock> clock, JobErrorSink on_error);
  ~BackgroundJob();
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  // Starts `body` on a new thread. False (and nothing started) while a run is in progress.
  // A body that throws ends its run; the failure is recorded and reported.
  bool start(Body body);
  // Asks the running body to stop and returns at once.
  void stop();
  // Waits for the thread of the last run (call stop() first for a body that loops).
  void join();
  bool running() const;
  const std::string& name() const { return name_; }
  std::optional<std::string> last_error() const;

 private:
  void record_error(const std::string& message);

  const std::string name_;
  std::shared_ptr<Clock> clock_;
  JobErrorSink on_error_;
  mutable std::mutex mutex_;
  std::thread thread_;
  std::shared_ptr<StopSignal> stop_;
  bool running_ = false;
  std::optional<std::string> last_error_;
};

// A body that waits `first_delay`, then runs `tick` every `interval` until stopped. A tick
// that throws is reported and the schedule goes on.
BackgroundJob::Body periodic(Clock::Duration first_delay, Clock::Duration interval,
                             std::function<void(JobContext&)> tick);

// The event sent to the interface when a background job records a failure.
inline constexpr std::string_view kBackgroundErrorEvent = "vellomar://background-error";

// The host's background jobs by name, stopped and joined together at exit.
class BackgroundJobs {
 public:
  using Emit = std::function<void(std::string_view event, const Json& payload)>;
  using ClockSource = std::function<std::shared_ptr<Clock>()>;
  BackgroundJobs(Emit emit, ClockSource clock);
  ~BackgroundJobs();

  // The job of that name, made on first use.
  std::shared_ptr<BackgroundJob> job(const std::string& name);
  std::shared_ptr<BackgroundJob> find(const std::string& name) const;
  // Raises every job's stop signal first, then joins them all.
  void stop_all();

 private:
  Emit emit_;
  ClockSource clock_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<BackgroundJob>> jobs_;
};

}  // namespace dm
