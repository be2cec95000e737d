/*
 * Runs each job's body on its own thread and records its failures. One mutex guards the thread
 * handle, the running flag, the current stop signal and the last error. start gives the body a
 * JobContext wired to record_error, which stores the message, logs it and passes it to the error
 * sink; BackgroundJobs builds that sink to emit the background-error event. stop and join are
 * separate calls so stop_all can raise every signal before it waits on any thread. periodic wraps
 * a tick in a schedule that keeps going when a tick throws.
 */
#include "app/background.h"

#include <fmt/format.h>

#include "util/log.h"

namespace dm {

BackgroundJob::BackgroundJob(std::string name, std::shared_ptr<Clock> clock, JobErrorSink on_error)
    : name_(std::move(name)), clock_(std::move(clock)), on_error_(std::move(on_error)) {}

BackgroundJob::~BackgroundJob() {
  // Stopping first keeps a looping body from holding the destructor forever.
  stop();
  join();
}

bool BackgroundJob::start(Body body) {
  std::lock_guard lock(mutex_);
  if (running_) return false;
  // Assigning over a joinable std::thread would call std::terminate, so a finished earlier thread
  // is reaped first.
  if (thread_.joinable()) thread_.join();  // a finished earlier run
  // Each run gets a fresh signal, so a stop raised on the earlier run does not end this one at
  // once; the lambda keeps its own shared_ptr to it.
  stop_ = std::make_shared<StopSignal>();
  running_ = true;
  thread_ = std::thread([this, body = std::move(body), stop = stop_] {
    JobContext context(name_, *stop, *clock_, [this](const std::string& m) { record_error(m); });
    try {
      body(context);
    } catch (const std::exception& e) {
      record_error(e.what());
    }
    std::lock_guard done(mutex_);
    running_ = false;
  });
  return true;
}

void BackgroundJob::stop() {
  std::shared_ptr<StopSignal> stop;
  {
    std::lock_guard lock(mutex_);
    // Before any start, stop_ is null and stop does nothing.
    stop = stop_;
  }
  if (stop) stop->raise();
}

void BackgroundJob::join() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    // Moving the thread out leaves thread_ empty, so a second join finds nothing to wait on. The
    // join happens outside the lock because the body's last step locks mutex_.
    thread = std::move(thread_);
  }
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
    thread.join();
  else if (thread.joinable())
    thread.detach();  // a body joining itself would deadlock
}

bool BackgroundJob::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::optional<std::string> BackgroundJob::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

void BackgroundJob::record_error(const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    last_error_ = message;
  }
  log::warn("vellomar_lib::background", "{}: {}", name_, message);
  if (on_error_) on_error_(name_, message);
}

BackgroundJob::Body periodic(Clock::Duration first_delay, Clock::Duration interval,
                             std::function<void(JobContext&)> tick) {
  return [first_delay, interval, tick = std::move(tick)](JobContext& job) {
    // A stop during the first delay returns before any tick. With first_delay 0 and interval 5s,
    // ticks run at 0 and 5s, and a stop at 7s ends the wait and the loop.
    if (!job.sleep_for(first_delay)) return;
    do {
      try {
        tick(job);
      } catch (const std::exception& e) {
        // The report reaches record_error, and the loop goes on to the next interval.
        job.report_error(e.what());
      }
    } while (job.sleep_for(interval));
  };
}

BackgroundJobs::BackgroundJobs(Emit emit, ClockSource clock) : emit_(std::move(emit)), clock_(std::move(clock)) {}

BackgroundJobs::~BackgroundJobs() { stop_all(); }

std::shared_ptr<BackgroundJob> BackgroundJobs::job(const std::string& name) {
  std::lock_guard lock(mutex_);
  // operator[] inserts an empty slot for a new name, which is filled below, so repeated calls
  // return the same job.
  auto& slot = jobs_[name];
  if (!slot) {
    slot =
        std::make_shared<BackgroundJob>(name, clock_(), [emit = emit_](const std::string& job, const std::string& m) {
          if (emit) emit(kBackgroundErrorEvent, Json{{"job", job}, {"message", m}});
        });
  }
  return slot;
}

std::shared_ptr<BackgroundJob> BackgroundJobs::find(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(name);
  return it == jobs_.end() ? nullptr : it->second;
}

void BackgroundJobs::stop_all() {
  std::map<std::string, std::shared_ptr<BackgroundJob>> jobs;
  {
    std::lock_guard lock(mutex_);
    // Working on a copy lets stop and join run without holding mutex_.
    jobs = jobs_;
  }
  // Every signal is raised before any join, so the jobs wind down in parallel instead of one after
  // another.
  for (auto& [name, job] : jobs) job->stop();
  for (auto& [name, job] : jobs) job->join();
}

}  // namespace dm
