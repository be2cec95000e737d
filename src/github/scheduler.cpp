/*
 * Builds the periodic job that runs the GitHub update sweep, and reads its timing from the
 * environment. update_schedule starts from the defaults in UpdateSchedule and replaces each one
 * with a valid setting. The job body hands the sweep a cancellation check tied to the job's stop
 * flag. An exception from the sweep is logged as a warning and does not leave the callback.
 */
#include "github/scheduler.h"

#include <charconv>

#include "github/checks.h"
#include "util/log.h"

namespace dm::github {
namespace {

constexpr std::string_view kTarget = "vellomar_lib::update_scheduler";
// Ten years: longer than any process lives, and far from overflowing the clock.
constexpr int64_t kMaxSeconds = int64_t{10} * 365 * 24 * 60 * 60;

std::optional<std::chrono::seconds> seconds_setting(const Environment& env, std::string_view name, int64_t minimum) {
  const auto text = env.setting(name);
  if (!text) return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // Rejects trailing characters and values outside [minimum, kMaxSeconds]: "30s" and "-1" are
  // ignored, and "0" is accepted for the delay but not for the interval.
  if (ec != std::errc() || end != text->data() + text->size() || value < minimum || value > kMaxSeconds) {
    log::warn(kTarget, "update_scheduler: ignoring {}: expected whole seconds from {}", name, minimum);
    return std::nullopt;
  }
  return std::chrono::seconds(value);
}

void run_sweep(AppHandle& app, JobContext& job) {
  const auto state = app.state();
  // The state may not be managed yet; the sweep is then skipped until the next period rather than
  // waited for.
  if (!state) {
    log::warn(kTarget, "update_scheduler: AppState not yet managed; skipping sweep");
    return;
  }
  github::SweepOptions options;
  options.cancelled = [&job] { return job.stopping(); };
  try {
    const CheckSweepReport report = github::sweep(app, *state, options);
    // After a stop no summary line is logged.
    if (job.stopping()) return;
    log::info(kTarget, "update_scheduler: checked {} skills, {} updates found, rate_limited={}", report.checked,
              report.updates_found, report.rate_limited);
  } catch (const std::exception& e) {
    log::warn(kTarget, "update_scheduler: sweep failed: {}", e.what());
  }
}

}  // namespace

UpdateSchedule update_schedule(const Environment& environment) {
  UpdateSchedule schedule;
  if (auto delay = seconds_setting(environment, kUpdateCheckDelayVariable, 0)) schedule.first_delay = *delay;
  if (auto interval = seconds_setting(environment, kUpdateCheckIntervalVariable, 1)) schedule.interval = *interval;
  return schedule;
}

BackgroundJob::Body update_scheduler_body(AppHandle& app, UpdateSchedule schedule) {
  // The lambda captures app by reference, so the AppHandle must outlive the job.
  return periodic(schedule.first_delay, schedule.interval, [&app](JobContext& job) { run_sweep(app, job); });
}

void start_update_scheduler(AppHandle& app) {
  app.jobs()
      .job(std::string(kUpdateSchedulerJob))
      ->start(update_scheduler_body(app, update_schedule(app.environment())));
}

}  // namespace dm::github
