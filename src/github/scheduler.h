// The background update sweep: a periodic job of the host, first 20 s after start, then every
// 24 hours counted from the end of the previous sweep. Tests shorten both through
// DUNMARROW_UPDATE_CHECK_DELAY_SECS and DUNMARROW_UPDATE_CHECK_INTERVAL_SECS.
#pragma once
#include <chrono>

#include "app/app_handle.h"
#include "app/background.h"
#include "util/environment.h"

namespace dm::github {

inline constexpr std::string_view kUpdateSchedulerJob = "update-scheduler";
inline constexpr std::string_view kUpdateCheckDelayVariable = "DUNMARROW_UPDATE_CHECK_DELAY_SECS";
inline constexpr std::string_view kUpdateCheckIntervalVariable = "DUNMARROW_UPDATE_CHECK_INTERVAL_SECS";

struct UpdateSchedule {
  std::chrono::seconds first_delay{20};
  std::chrono::seconds interval{24 * 60 * 60};
};

// The schedule, with the environment's overrides (whole seconds; the interval at least 1).
// A value that is not such a number is ignored with a warning.
UpdateSchedule update_schedule(const Environment& environment);

// The scheduler's body: sleeps through the job's clock, so a stop ends it at once, and a
// stop during a sweep aborts the request in flight.
BackgroundJob::Body update_scheduler_body(AppHandle& app, UpdateSchedule schedule);

// Starts the job on the host's job list and returns at once.
void start_update_scheduler(AppHandle& app);

}  // namespace dm::github
