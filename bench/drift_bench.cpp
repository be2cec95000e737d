// The drift watcher and the drift refresh on generated projects:
//  - a `git checkout` that changes 1,000 tracked files across 50 folders: the time from the
//    checkout's start until every event is recorded, with the number recorded beside the number
//    of changed paths `inotifywait -m` reports on the same folders (none may be lost);
//  - refresh_drift_for_project over 2,000 tracked files alternating with `sha256sum` over the
//    same files, with the ratio of the medians;
//  - start_drift_watcher over the same 2,000 files alternating with `sha256sum`, with the ratio
//    of the medians (a start first compares every tracked file with its row);
//  - start_drift_watcher with 10,000 tracked rows in 500 folders;
//  - one own write accepted while those 10,000 rows are tracked;
//  - one tracked file rewritten while those 10,000 rows are tracked, with the look before the
//    rename (the watch loaded for the write, as a command does) and without it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "app/app_handle.h"
#include "db/connection.h"
#include "drift/commands.h"
#include "drift/overwrite_watch.h"
#include "drift/tracked_files.h"
#include "drift/watcher.h"
#include "main/setup.h"
#include "projects/inventory.h"
#include "util/atomic_write.h"
#include "util/git.h"
#include "util/time.h"
#include "util/unique_fd.h"
#include "util/uuid.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The snapshot of a file as the drift check takes it; none when it cannot be opened.
std::optional<dm::projects::FileSnapshot> snapshot_of(const fs::path& path) {
  const dm::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  return dm::projects::snapshot_open_file(fd.get(), path);
}

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "dunmarrow-bench-XXXXXX").string();
  return mkdtemp(pattern.data());
}

void write(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A skill-sized markdown text (about 2 KiB) that differs per file and per variant.
std::string skill_text(int n, std::string_view variant) {
  std::string text =
      fmt::format("---\nname: skill-{}\ndescription: Generated skill {}\n---\n\n# Skill {}\n\n", n, n, n);
  for (int line = 0; line < 40; ++line)
    text += fmt::format("- step {} of skill {} ({}): read the file, then act on it.\n", line, n, variant);
  return text;
}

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

// A project folder of `files` skill files spread over `folders` folders, every file tracked
// in the inventory with its current snapshot.
struct TrackedProject {
  fs::path dir = make_temp_dir();
  fs::path root = dir / "project";
  std::shared_ptr<dm::AppState> state;
  std::unique_ptr<BenchHost> host;
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
  const std::string project_id = "bench-project";

  TrackedProject(int file_count, int folder_count) {
    for (int f = 0; f < folder_count; ++f) {
      folders.push_back(root / ".claude" / "skills" / fmt::format("group-{:03}", f));
      fs::create_directories(folders.back());
    }
    for (int n = 0; n < file_count; ++n) {
      files.push_back(folders[n % folder_count] / fmt::format("skill-{:05}.md", n));
      write(files.back(), skill_text(n, "main"));
    }
    host = std::make_unique<BenchHost>(dir / "data");
    state = dm::open_app_state(dir / "data");
    track_all();
  }
  ~TrackedProject() {
    dm::drift::stop_drift_watcher(*state);
    host.reset();
    state.reset();
    fs::remove_all(dir);
  }

  void track_all() {
    // The files are read before the lock is taken, as the application itself does.
    std::vector<std::optional<dm::projects::FileSnapshot>> snaps;
    for (const auto& file : files) snaps.push_back(snapshot_of(file));
    auto db = state->lock_db();
    dm::db::Transaction tx(*db);
    const std::string now = dm::now_rfc3339();
    for (size_t i = 0; i < files.size(); ++i) {
      const auto& file = files[i];
      const auto& snap = snaps[i];
      db->prepare(
            "INSERT INTO inventory_items (id, project_id, provider, artifact_type, rel_path, abs_path, included, "
            "content_hash, size_bytes, last_seen_at, added_at, content_text, content_too_large) VALUES (?1, ?2, "
            "'claude', 'skill', ?3, ?4, 1, ?5, ?6, ?7, ?7, ?8, 0)")
          .bind_all(dm::uuid_v4(), project_id, fs::relative(file, root).string(), file.string(), snap->hash,
                    static_cast<int64_t>(snap->size), now, snap->text)
          .execute();
    }
    tx.commit();
  }
  int64_t open_events() {
    auto db = state->lock_db();
    return db->query_int64("SELECT COUNT(*) FROM drift_events WHERE resolved_at IS NULL");
  }
  // Open "modified" events whose captured hash is not the file's hash on disk now.
  int64_t events_not_matching_disk() {
    std::vector<std::pair<std::string, std::string>> captured;
    {
      auto db = state->lock_db();
      auto stmt = db->prepare(
          "SELECT i.abs_path, e.new_hash FROM drift_events e JOIN inventory_items i ON i.id = e.inventory_item_id "
          "WHERE e.resolved_at IS NULL");
      while (stmt.step()) captured.emplace_back(stmt.text(0), stmt.optional_text(1).value_or(""));
    }
    int64_t wrong = 0;
    for (const auto& [path, hash] : captured) {
      const auto snap = snapshot_of(path);
      if (!snap || snap->hash != hash) ++wrong;
    }
    return wrong;
  }
  void resolve_all() {
    auto db = state->lock_db();
    db->execute_batch(
        "UPDATE drift_events SET resolved_at = '2026-01-01T00:00:00+00:00', resolution = 'keep_current' "
        "WHERE resolved_at IS NULL");
  }
};

void git(const fs::path& repo, std::vector<std::string> args) {
  auto r = dm::run_git(repo, args);
  if (r.exit_code != 0) throw std::runtime_error("git failed: " + dm::git_failure_text(r));
}

// `inotifywait -m` on the same folders, writing each changed path to a file.
class InotifyWait {
 public:
  InotifyWait(const std::vector<fs::path>& folders, fs::path out) : out_(std::move(out)) {
    std::vector<std::string> args = {"inotifywait", "-m", "-q",          "--format", "%w%f",      "-o",
                                     out_.string(), "-e", "close_write", "-e",       "create",    "-e",
                                     "delete",      "-e", "moved_to",    "-e",       "moved_from"};
    for (const auto& f : folders) args.push_back(f.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "inotifywait", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // It prints nothing once its watches stand (-q); give it the time to set 50 watches.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Stops it and answers the distinct paths it saw.
  std::set<std::string> stop() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    std::set<std::string> seen;
    std::ifstream in(out_);
    for (std::string line; std::getline(in, line);) seen.insert(line);
    fs::remove(out_);
    return seen;
  }
  ~InotifyWait() {
    if (pid_ > 0) stop();
  }
  bool started() const { return pid_ > 0; }

 private:
  fs::path out_;
  pid_t pid_ = -1;
};

void BM_GitCheckout1000TrackedFiles(benchmark::State& bench) {
  TrackedProject project(1000, 50);
  git(project.root, {"init", "-q", "-b", "main"});
  const std::vector<std::string> who = {"-c", "user.name=bench", "-c", "user.email=bench@example.com"};
  auto with_who = [&](std::vector<std::string> args) {
    args.insert(args.begin(), who.begin(), who.end());
    return args;
  };
  git(project.root, with_who({"add", "-A"}));
  git(project.root, with_who({"commit", "-q", "-m", "main"}));
  git(project.root, {"checkout", "-q", "-b", "other"});
  for (size_t n = 0; n < project.files.size(); ++n) write(project.files[n], skill_text(static_cast<int>(n), "other"));
  git(project.root, with_who({"commit", "-q", "-a", "-m", "other"}));
  git(project.root, {"checkout", "-q", "main"});
  dm::drift::start_drift_watcher(*project.state, *project.host);

  std::set<std::string> expected;
  for (const auto& f : project.files) expected.insert(f.string());
  int64_t recorded = 0, seen_by_inotifywait = 0, lost = 0, rounds = 0;
  double checkout_seconds = 0;
  int64_t wrong_content = 0;
  bool on_main = true;
  for (auto _ : bench) {
    InotifyWait reference(project.folders, project.dir / "inotifywait.txt");
    if (!reference.started()) {
      bench.SkipWithError("inotifywait is not installed (Debian package inotify-tools)");
      break;
    }
    const auto start = Clock::now();
    git(project.root, {"checkout", "-q", on_main ? "other" : "main"});
    checkout_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    int64_t count = 0;
    while ((count = project.open_events()) < 1000 && Clock::now() - start < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    bench.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    on_main = !on_main;
    auto seen = reference.stop();
    int64_t reference_count = 0;
    for (const auto& path : seen) reference_count += expected.count(path);
    recorded += count;
    wrong_content += project.events_not_matching_disk();
    seen_by_inotifywait += reference_count;
    lost += reference_count - count;
    ++rounds;
    project.resolve_all();
  }
  if (rounds > 0) {
    bench.counters["events_recorded"] = static_cast<double>(recorded) / rounds;
    bench.counters["inotifywait_paths"] = static_cast<double>(seen_by_inotifywait) / rounds;
    bench.counters["lost"] = static_cast<double>(lost);
    bench.counters["wrong_content"] = static_cast<double>(wrong_content);
    bench.counters["git_checkout_ms"] = checkout_seconds * 1000 / rounds;
  }
}
BENCHMARK(BM_GitCheckout1000TrackedFiles)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

TrackedProject& refresh_project() {
  static TrackedProject project(2000, 40);
  return project;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs `ours` over the 2,000 tracked files of the refresh project, each run right after
// `sha256sum` over the same files (alternating, so the load falls on both alike); `after`, when
// given, runs untimed after each of ours. The time shown is the pair's; the counters give each
// median (`ours_name` and sha256sum_ms) and their ratio.
void alternate_with_sha256sum(benchmark::State& bench, const char* ours_name, const std::function<void()>& ours_run,
                              const std::function<void()>& after = {}) {
  auto& project = refresh_project();
  const std::string command =
      fmt::format("cd '{}' && sha256sum .claude/skills/*/*.md > /dev/null", project.root.string());
  std::vector<double> ours, floor;
  for (auto _ : bench) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(std::system(command.c_str()));
    floor.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    ours_run();
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (after) after();
  }
  bench.counters[ours_name] = median_of(ours);
  bench.counters["sha256sum_ms"] = median_of(floor);
  bench.counters["ratio"] = median_of(ours) / median_of(floor);
}

// The refresh of 2,000 unchanged tracked files beside `sha256sum` over them.
void BM_RefreshDrift2000Files(benchmark::State& bench) {
  auto& project = refresh_project();
  alternate_with_sha256sum(bench, "refresh_ms", [&] {
    auto open = dm::drift::refresh_drift_for_project(*project.state, project.project_id);
    benchmark::DoNotOptimize(open.text.data());
  });
}
BENCHMARK(BM_RefreshDrift2000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The watcher's start over the same 2,000 unchanged tracked files beside `sha256sum` over them:
// a start compares every tracked file with its row before it watches, so it costs about what
// hashing them does. The stop between runs is not timed.
void BM_StartWatcher2000Files(benchmark::State& bench) {
  auto& project = refresh_project();
  alternate_with_sha256sum(
      bench, "start_ms", [&] { dm::drift::start_drift_watcher(*project.state, *project.host); },
      [&] { dm::drift::stop_drift_watcher(*project.state); });
}
BENCHMARK(BM_StartWatcher2000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_StartWatcher10000Rows(benchmark::State& bench) {
  TrackedProject project(10000, 500);
  for (auto _ : bench) {
    dm::drift::start_drift_watcher(*project.state, *project.host);
    bench.PauseTiming();
    dm::drift::stop_drift_watcher(*project.state);
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_StartWatcher10000Rows)->Unit(benchmark::kMillisecond);

// One tracked file rewritten through a temporary while 10,000 rows in 500 folders are tracked:
// with the writer's watch (loaded for each write, as each command does: the bytes announced, the
// file replaced looked at and hashed, the row accepting the bytes) and, as the baseline, without it.
void BM_RewriteTrackedFile10000Rows(benchmark::State& bench) {
  const bool look = bench.range(0) != 0;
  TrackedProject project(10000, 500);
  int n = 0;
  for (auto _ : bench) {
    const fs::path& file = project.files[static_cast<size_t>(n) % project.files.size()];
    std::optional<dm::drift::OverwriteWatch> watch;
    if (look) watch.emplace(*project.state->db, dm::drift::folder_rule_of(*project.state));
    const dm::UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    dm::atomic_write_in_folder(
        folder.get(), file.filename().native(), skill_text(n, "saved"),
        {.mode = std::nullopt, .replace = true, .sync = false, .expect_new = false, .look = watch ? &*watch : nullptr});
    if (watch) watch->accept();
    ++n;
  }
}
BENCHMARK(BM_RewriteTrackedFile10000Rows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
