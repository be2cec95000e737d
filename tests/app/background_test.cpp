#include <gtest/gtest.h>

#include <atomic>

#include "app/background.h"
#include "github/scheduler.h"
#include "main/setup.h"
#include "support/test_env.h"

namespace dm {
namespace {

using namespace std::chrono_literals;

// Polls `done` until it holds or a real-time deadline passes.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> errors;
  JobErrorSink sink() {
    return [this](const std::string& job, const std::string& message) {
      std::lock_guard lock(mutex);
      errors.emplace_back(job, message);
    };
  }
};

TEST(BackgroundJob, PeriodicTicksFollowTheManualClock) {
  auto clock = std::make_shared<ManualClock>();
  Recorder recorder;
  BackgroundJob job("ticker", clock, recorder.sink());
  std::atomic<int> ticks{0};
  ASSERT_TRUE(job.start(periodic(20s, 24h, [&](JobContext&) { ++ticks; })));
  EXPECT_FALSE(job.start(periodic(1s, 1s, [](JobContext&) {})));  // already running: nothing new

  ASSERT_TRUE(clock->await_sleepers(1));
  clock->advance(19s);
  ASSERT_TRUE(clock->await_sleepers(1));
  EXPECT_EQ(ticks, 0);
  clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return ticks == 1; }));
  ASSERT_TRUE(clock->await_sleepers(1));
  clock->advance(24h);
  ASSERT_TRUE(eventually([&] { return ticks == 2; }));

  job.stop();
  job.join();
  EXPECT_FALSE(job.running());
  EXPECT_TRUE(recorder.errors.empty());
}

TEST(BackgroundJob, StopReturnsAtOnceAndWakesASleepingBody) {
  // A real clock and a day-long sleep: a stop must not wait for it.
  BackgroundJob job("sleeper", std::make_shared<SystemClock>(), nullptr);
  std::atomic<bool> woke_early{false};
  job.start([&](JobContext& ctx) { woke_early = !ctx.sleep_for(24h); });
  ASSERT_TRUE(eventually([&] { return job.running(); }));
  job.stop();
  job.join();
  // The body's day-long sleep reports that it was cut short: the stop woke it instead of waiting.
  EXPECT_TRUE(woke_early);
  // A finished job can run again.
  EXPECT_TRUE(job.start([](JobContext&) {}));
  job.join();
}

TEST(BackgroundJob, FailuresAreRecordedReportedAndTheScheduleGoesOn) {
  auto clock = std::make_shared<ManualClock>();
  Recorder recorder;
  BackgroundJob job("flaky", clock, recorder.sink());
  std::atomic<int> ticks{0};
  job.start(periodic(0s, 1h, [&](JobContext&) {
    if (++ticks == 1) throw std::runtime_error("upstream said no");
  }));
  ASSERT_TRUE(eventually([&] { return ticks == 1; }));
  ASSERT_TRUE(clock->await_sleepers(1));
  clock->advance(1h);
  ASSERT_TRUE(eventually([&] { return ticks == 2; }));
  EXPECT_EQ(job.last_error(), "upstream said no");
  {
    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0], std::make_pair(std::string("flaky"), std::string("upstream said no")));
  }

  // A body that throws outright ends its run with the error recorded.
  BackgroundJob broken("broken", clock, recorder.sink());
  broken.start([](JobContext&) { throw std::runtime_error("cannot watch"); });
  broken.join();
  EXPECT_EQ(broken.last_error(), "cannot watch");
  EXPECT_FALSE(broken.running());
  job.stop();
}

TEST(BackgroundJobs, AFailureReachesTheInterfaceAsAnEvent) {
  test::RecordingHost host;
  host.jobs().job("watcher")->start([](JobContext& ctx) { ctx.report_error("queue overflow"); });
  host.jobs().find("watcher")->join();
  const auto events = host.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, kBackgroundErrorEvent);
  EXPECT_EQ(events[0].second, (Json{{"job", "watcher"}, {"message", "queue overflow"}}));
}

TEST(BackgroundJobs, SetUpStartsTheSchedulerAndExitStopsItAtOnce) {
  test::TempDir temp;
  test::RecordingHost host;
  host.set_environment(std::make_shared<const Environment>(Environment::for_home(temp.path())));
  setup_app(host);
  auto scheduler = host.jobs().find("update-scheduler");
  ASSERT_NE(scheduler, nullptr);
  EXPECT_TRUE(scheduler->running());
  const auto before = std::chrono::steady_clock::now();
  host.jobs().stop_all();
  // The scheduler sleeps its first delay before it sweeps; a stop that waited would take all of it.
  EXPECT_LT(std::chrono::steady_clock::now() - before, github::UpdateSchedule{}.first_delay);
  EXPECT_FALSE(scheduler->running());
  EXPECT_EQ(host.state()->app_data_dir, temp.path() / ".local/share/com.fenwoldry.vellomar");
}

}  // namespace
}  // namespace dm
