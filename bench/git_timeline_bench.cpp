// get_git_timeline on a generated repository of 50,000 commits, alternating with `git log` with
// the same format and limit run through the same runner (the floor: git's own time and the
// pipe), with the ratio of the medians; and the records-then-JSON way beside it. With
// DUNMARROW_BENCH_REPO set, the same runs also go over that repository.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "git/timeline.h"
#include "main/setup.h"
#include "util/git.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCommits = 50000;

const char* const kSubjects[] = {
    "feat(ui): add the {} dialog", "fix: crash when {} is empty", "docs: explain {}",         "Refactor the {} module",
    "Update deps for {}",          "chore(release): bump {}",     "perf!: faster {} lookups", "Merge hotfix for {}",
    "test: cover {} | edge cases", "Implement {} caching",
};
const char* const kAuthors[] = {"Ada Lovelace", "Bob | Builder", "Chloé Martin", "Dmitri Ivanov", "Eve"};

// A fast-import stream: empty-tree commits on main with subjects of every kind, a body on
// every third commit and a tag every thousand.
std::string fast_import_stream() {
  std::string out;
  out.reserve(kCommits * 220);
  for (int i = 1; i <= kCommits; ++i) {
    std::string message = fmt::format(fmt::runtime(kSubjects[i % 10]), fmt::format("part-{}", i));
    if (i % 3 == 0) message += fmt::format("\n\nWhy: item {} needed it.\nSee also | ticket {}.\n", i, i * 7);
    const char* author = kAuthors[i % 5];
    const long when = 1500000000L + i * 3600L;
    out +=
        fmt::format("commit refs/heads/main\nmark :{}\nauthor {} <a{}@example.org> {} +0000\n", i, author, i % 5, when);
    out += fmt::format("committer {} <a{}@example.org> {} +0000\ndata {}\n{}\n", author, i % 5, when, message.size(),
                       message);
    if (i > 1) out += fmt::format("from :{}\n", i - 1);
    if (i % 1000 == 0) out += fmt::format("reset refs/tags/v{}.0.0\nfrom :{}\n", i / 1000, i);
  }
  return out;
}

struct GeneratedRepo {
  fs::path dir;
  GeneratedRepo() {
    std::string pattern = (fs::temp_directory_path() / "dunmarrow-git-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    const fs::path stream = dir.parent_path() / (dir.filename().string() + ".stream");
    {
      std::ofstream out(stream, std::ios::binary);
      out << fast_import_stream();
    }
    const std::string script =
        fmt::format("git init -q -b main '{0}' && git -C '{0}' fast-import --quiet < '{1}' && git -C '{0}' gc -q",
                    dir.string(), stream.string());
    if (std::system(script.c_str()) != 0) std::abort();
    fs::remove(stream);
  }
  ~GeneratedRepo() { fs::remove_all(dir); }
};

const GeneratedRepo& generated() {
  static const GeneratedRepo repo;
  return repo;
}

std::string repo_for(int which) {
  if (which == 0) return generated().dir.string();
  const char* real = std::getenv("DUNMARROW_BENCH_REPO");
  return real ? real : "";
}

// Arguments: repository (0 generated, 1 DUNMARROW_BENCH_REPO) and limit.
void BM_GitLogFloor(benchmark::State& state) {
  const std::string repo = repo_for(static_cast<int>(state.range(0)));
  if (repo.empty()) return state.SkipWithError("DUNMARROW_BENCH_REPO not set");
  const auto args = dm::git::timeline_arguments(std::nullopt, static_cast<uint64_t>(state.range(1)));
  size_t bytes = 0;
  for (auto _ : state) {
    const dm::ProcessResult r = dm::run_git(repo, args);
    if (!r.succeeded()) return state.SkipWithError("git log failed");
    bytes = r.out.size();
    benchmark::DoNotOptimize(r.out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The app state the timeline commands run with (its data folder in a temporary folder).
dm::AppState& app_state() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "dunmarrow-git-bench-XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  static const std::shared_ptr<dm::AppState> state = dm::open_app_state(dir);
  return *state;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The command as the interface calls it (git's output written straight to JSON text), each run
// right after a `git log` with the same format and limit through the same runner: the two
// alternate, so the machine's load falls on both alike. The time shown is the pair's; the
// counters give each median and their ratio.
void BM_GetGitTimeline(benchmark::State& state) {
  const std::string repo = repo_for(static_cast<int>(state.range(0)));
  if (repo.empty()) return state.SkipWithError("DUNMARROW_BENCH_REPO not set");
  const auto limit = static_cast<uint64_t>(state.range(1));
  const auto args = dm::git::timeline_arguments(std::nullopt, limit);
  std::vector<double> ours, floor;
  size_t bytes = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const dm::ProcessResult r = dm::run_git(repo, args);
    if (!r.succeeded()) return state.SkipWithError("git log failed");
    benchmark::DoNotOptimize(r.out.data());
    floor.push_back(ms_since(start));
    start = std::chrono::steady_clock::now();
    const dm::JsonText json = dm::git::get_git_timeline(app_state(), repo, std::nullopt, limit);
    benchmark::DoNotOptimize(json.text.data());
    ours.push_back(ms_since(start));
    bytes = json.text.size();
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.counters["git_log_ms"] = median(floor);
  state.counters["ours_ms"] = median(ours);
  state.counters["ratio"] = median(ours) / median(floor);
}

// The way it was: records first, then a JSON value, then its text.
void BM_GetGitTimelineThroughRecords(benchmark::State& state) {
  const std::string repo = repo_for(static_cast<int>(state.range(0)));
  if (repo.empty()) return state.SkipWithError("DUNMARROW_BENCH_REPO not set");
  for (auto _ : state) {
    const std::string text = dm::dump_json(dm::Json(
        dm::git::git_timeline_records(app_state(), repo, std::nullopt, static_cast<uint64_t>(state.range(1)))));
    benchmark::DoNotOptimize(text.data());
  }
}

void Limits(benchmark::internal::Benchmark* b) {
  for (int repo : {0, 1})
    for (int limit : {200, 5000}) b->Args({repo, limit});
  // Wall time: most of the work happens in the git child, which the CPU timer does not see.
  b->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
}

BENCHMARK(BM_GitLogFloor)->Apply(Limits);
BENCHMARK(BM_GetGitTimeline)->Apply(Limits);
BENCHMARK(BM_GetGitTimelineThroughRecords)->Apply(Limits);

}  // namespace

BENCHMARK_MAIN();
