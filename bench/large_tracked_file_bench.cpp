// A tracked 4 GiB sparse file, larger than a file read whole may hold, judged by its size and
// modification time instead of being read:
//  - a deploy that replaces it (deploy_skill_to_path, whose look before the rename judges the
//    file it replaces), the 4 GiB file and its row put back untimed before each run;
//  - refresh_drift_for_project over the project holding it;
//  - start_drift_watcher over the same project (a start compares every tracked file with its row).
// Each should answer well within 2 s; reading the file whole took seconds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/app_handle.h"
#include "db/connection.h"
#include "deploy/artifacts.h"
#include "drift/commands.h"
#include "drift/watcher.h"
#include "library/skills.h"
#include "main/setup.h"
#include "projects/inventory.h"
#include "util/time.h"
#include "util/unique_fd.h"
#include "util/uuid.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr off_t kFourGiB = off_t{4} << 30;

class BenchHost : public dm::AppHandle {
 public:
  explicit BenchHost(fs::path dir)
      : dm::AppHandle(std::make_shared<const dm::Environment>(dm::Environment::for_home(dir))) {}
  ~BenchHost() override { jobs().stop_all(); }
  void emit(std::string_view, const dm::Json&) override {}
  dm::Runtime& runtime() override { return runtime_; }

 private:
  dm::Runtime runtime_{1, 1};
};

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "dunmarrow-bench-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// A project whose one tracked file, the deployed skill's SKILL.md, is a 4 GiB sparse file.
struct LargeTrackedProject {
  fs::path dir = make_temp_dir();
  fs::path root = dir / "project";
  fs::path file = root / ".claude" / "skills" / "pdf" / "SKILL.md";
  std::unique_ptr<BenchHost> host;
  std::shared_ptr<dm::AppState> state;
  std::string skill_id;
  const std::string project_id = "bench-project";

  LargeTrackedProject() {
    fs::create_directories(file.parent_path());
    host = std::make_unique<BenchHost>(dir);
    state = dm::open_app_state(dir / "data", host->shared_environment());
    skill_id = dm::library::create_skill(*state, "pdf", "Use when reading PDFs.", "Read the PDF, then act on it.",
                                         {"claude"}, {}, {}, std::nullopt)
                   .id;
    {
      auto db = state->lock_db();
      const std::string now = dm::now_rfc3339();
      db->prepare("INSERT INTO v2_projects (id, name, path, last_scanned, created_at) VALUES (?1, 'bench', ?2, ?3, ?3)")
          .bind_all(project_id, root.string(), now)
          .execute();
    }
    put_back();
  }
  ~LargeTrackedProject() {
    dm::drift::stop_drift_watcher(*state);
    host.reset();
    state.reset();
    fs::remove_all(dir);
  }

  // The 4 GiB file in place and its row holding its snapshot, no event open, no watcher running.
  void put_back() {
    dm::drift::stop_drift_watcher(*state);
    fs::remove(file);
    {
      const dm::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      if (fd.get() < 0 || ::ftruncate(fd.get(), kFourGiB) != 0) throw std::runtime_error("no sparse file");
    }
    const dm::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const auto snap = dm::projects::snapshot_open_file(fd.get(), file);
    auto db = state->lock_db();
    dm::db::Transaction tx(*db);
    db->execute_batch("DELETE FROM drift_events; DELETE FROM inventory_items;");
    const std::string now = dm::now_rfc3339();
    db->prepare(
          "INSERT INTO inventory_items (id, project_id, provider, artifact_type, rel_path, abs_path, included, "
          "content_hash, size_bytes, last_seen_at, added_at, content_text, content_too_large) VALUES (?1, ?2, "
          "'claude', 'skill', ?3, ?4, 1, ?5, ?6, ?7, ?7, NULL, ?8)")
        .bind_all(dm::uuid_v4(), project_id, fs::relative(file, root).string(), file.string(), snap->hash,
                  static_cast<int64_t>(snap->size), now, snap->too_large)
        .execute();
    tx.commit();
  }
};

LargeTrackedProject& project() {
  static LargeTrackedProject p;
  return p;
}

template <typename Run>
void timed(benchmark::State& bench, Run&& run) {
  double worst = 0;
  for (auto _ : bench) {
    project().put_back();
    const auto start = Clock::now();
    run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    bench.SetIterationTime(seconds);
    worst = std::max(worst, seconds);
  }
  bench.counters["worst_ms"] = worst * 1000;
}

void BM_DeployOverTracked4GiBFile(benchmark::State& bench) {
  auto& p = project();
  timed(bench, [&] {
    auto result = dm::deploy::deploy_skill_to_path(*p.state, *p.host, p.skill_id, p.root.string(), "claude");
    benchmark::DoNotOptimize(result);
  });
}
BENCHMARK(BM_DeployOverTracked4GiBFile)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RefreshTracked4GiBFile(benchmark::State& bench) {
  auto& p = project();
  timed(bench, [&] {
    auto open = dm::drift::refresh_drift_for_project(*p.state, p.project_id);
    benchmark::DoNotOptimize(open.text.data());
  });
}
BENCHMARK(BM_RefreshTracked4GiBFile)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_StartWatcherTracked4GiBFile(benchmark::State& bench) {
  auto& p = project();
  timed(bench, [&] { dm::drift::start_drift_watcher(*p.state, *p.host); });
}
BENCHMARK(BM_StartWatcherTracked4GiBFile)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
