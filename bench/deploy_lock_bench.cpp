// How long a synchronous read from another thread waits for the database while a deploy of
// 1,000 skills to a registered project runs, beside the deploy's own time. Files are written
// without the lock, so the read should wait only for the short row and log phases.
//   dunmarrow_deploy_lock_bench [SKILLS] [PLATFORM ...]
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "deploy/deploy.h"
#include "library/skills.h"
#include "main/setup.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Converts a steady-clock duration to fractional milliseconds, so a 1,500 µs wait reads as 1.5.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Run {
  double deploy_ms = 0;
  double longest_wait_ms = 0;
  double median_wait_ms = 0;
  size_t reads = 0;
};

// Times deploy_all on the calling thread while a reader thread repeatedly takes the database lock
// and runs one count query, recording each lock-plus-query time; the waits are sorted afterwards
// for the longest and median.
Run deploy_while_reading(dm::AppState& state, const std::string& project_id) {
  std::atomic<bool> done{false};
  std::vector<double> waits;
  std::thread reader([&] {
    while (!done) {
      const auto start = Clock::now();
      {
        auto db = state.lock_db();  // what a synchronous command on the window thread does first
        db->prepare("SELECT COUNT(*) FROM skills").step();
      }
      // Only the reader thread touches waits until join, so the main thread reads it without a
      // lock.
      waits.push_back(ms(Clock::now() - start));
      // The 1 ms pause keeps the reader from holding the lock back to back, so the read count is
      // roughly deploy time divided by 1 ms plus the typical wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto start = Clock::now();
  const auto results = dm::deploy::deploy_all(state, project_id);
  Run run;
  run.deploy_ms = ms(Clock::now() - start);
  // The stop flag is set only after deploy_ms is taken, so the reader's last round and the join
  // stay outside the deploy time.
  done = true;
  reader.join();
  for (const auto& r : results) {
    if (!r.success) std::fprintf(stderr, "deploy failed: %s\n", r.message.c_str());
  }
  std::sort(waits.begin(), waits.end());
  run.reads = waits.size();
  if (!waits.empty()) {
    run.longest_wait_ms = waits.back();
    // With an even count this takes the upper middle: 4 waits gives index 2, the third smallest.
    run.median_wait_ms = waits[waits.size() / 2];
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a non-numeric argument, which creates no skills.
  const int skills = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::vector<std::string> platforms;
  for (int i = 2; i < argc; ++i) platforms.emplace_back(argv[i]);
  if (platforms.empty()) platforms = {"claude", "cursor", "codex", "gemini", "copilot", "windsurf", "opencode"};

  std::string pattern = (fs::temp_directory_path() / "dunmarrow-bench-XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  auto state = dm::open_app_state(dir / "data");
  std::vector<std::string> ids;
  for (int i = 0; i < skills; ++i) {
    ids.push_back(dm::library::create_skill(*state, "skill " + std::to_string(i), "Skill number " + std::to_string(i),
                                            "# Skill\n\nDo the thing carefully, step by step.\n", {}, {}, {},
                                            std::nullopt)
                      .id);
  }
  std::printf("%-10s %8s %12s %16s %16s %8s\n", "platform", "skills", "deploy ms", "longest wait ms", "median wait ms",
              "reads");
  for (const auto& platform : platforms) {
    const fs::path project = dir / ("project-" + platform);
    fs::create_directories(project);
    const auto registered = dm::deploy::add_project(*state, platform, project.string(), platform);
    {
      auto db = state->lock_db();
      // Every skill is assigned at version 1.0.0 under one lock, before the timed deploy starts.
      for (const auto& id : ids) dm::deploy::record_assignment(*db, registered.id, id, "1.0.0");
    }
    const Run run = deploy_while_reading(*state, registered.id);
    std::printf("%-10s %8d %12.1f %16.2f %16.3f %8zu\n", platform.c_str(), skills, run.deploy_ms, run.longest_wait_ms,
                run.median_wait_ms, run.reads);
  }
  // The app state is released before its temporary folder is removed.
  state.reset();
  fs::remove_all(dir);
  return 0;
}
