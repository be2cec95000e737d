// audit_portfolio over 200 portfolio projects (its ratio to the 2 s goal, and the longest wait
// another thread had for the database lock while it ran), and check_project_health on a repository of 10,000 commits
// beside `git log --oneline -10` on the same repository.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_state.h"
#include "health/health_checks.h"
#include "health/portfolio_audit.h"
#include "main/setup.h"
#include "projects/portfolio.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "dunmarrow-health-bench-XXXXXX").string();
  return mkdtemp(pattern.data());
}

void touch(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A repository whose history is `count` commits, written with fast-import.
void make_history(const fs::path& dir, int count) {
  // Writes the whole fast-import stream to a file inside the new directory first, then feeds it to
  // git in one run and deletes it.
  fs::create_directories(dir);
  const fs::path stream = dir / ".history-stream";
  {
    std::ofstream out(stream, std::ios::binary);
    // Every third commit, counting from zero, gets a conventional-commit message and the rest a
    // plain one: i = 3 gives "feat(core): step 3", i = 4 gives "Change 4". Each commit's time is
    // one second after the last one's, and its "data" count is the message's exact byte length.
    for (int i = 0; i < count; ++i) {
      const std::string msg = i % 3 ? fmt::format("Change {}", i) : fmt::format("feat(core): step {}", i);
      out << "commit refs/heads/main\ncommitter Bench <b@example.com> " << (1700000000 + i) << " +0000\ndata "
          << msg.size() << "\n"
          << msg << "\n\n";
    }
  }
  // The repository is initialised with main as its branch, so the commits written to
  // refs/heads/main land on the checked-out branch.
  const std::string command = fmt::format("git -C '{0}' init -q -b main && git -C '{0}' fast-import --quiet < '{1}'",
                                          dir.string(), stream.string());
  // A nonzero exit from either git command stops construction with an exception.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("could not make the history");
  fs::remove(stream);
}

std::string rich_context(int n) {
  std::string text = fmt::format("# Project {}\n\n## Build\nRun `npm test`.\n\n## Layout\nOne module per folder.\n", n);
  for (int i = 0; i < 20; ++i) text += "- Follow the naming conventions of the surrounding code.\n";
  return text;
}

// 200 projects of several shapes: context files, rules, skills, agents, settings with MCP
// servers, CI, and (every other one) a history of 40 commits.
struct Portfolio {
  // This member initialiser runs before the constructor body, so the data directory and every
  // project folder are created inside the fresh temporary directory.
  fs::path dir = make_temp_dir();
  std::shared_ptr<dm::AppState> state;
  Portfolio() {
    state = dm::open_app_state(dir / "data");
    // The project number p sets each project's shape. For p = 12 that is a history (even),
    // AGENTS.md (12 % 3 == 0), no rules (12 % 6 == 0), four skills (12 % 8), an agent (12 % 4 ==
    // 0), and no MCP file or CI (12 % 5 and 12 % 7 are nonzero).
    for (int p = 0; p < 200; ++p) {
      const fs::path project = dir / fmt::format("project-{:03}", p);
      if (p % 2 == 0)
        make_history(project, 40);
      else
        fs::create_directories(project);
      touch(project / "CLAUDE.md", rich_context(p));
      if (p % 3 == 0) touch(project / "AGENTS.md", "# Agents\nAsk first.\n");
      for (int r = 0; r < p % 6; ++r)
        touch(project / ".cursor" / "rules" / fmt::format("rule-{}.mdc", r), "---\nglobs: src/**\n---\nRule.\n");
      for (int s = 0; s < p % 8; ++s)
        touch(project / ".claude" / "skills" / fmt::format("s{}", s) / "SKILL.md", "# Skill\n");
      if (p % 4 == 0) touch(project / ".claude" / "agents" / "reviewer.md", "# Reviewer\n");
      if (p % 5 == 0) touch(project / ".mcp.json", R"({"mcpServers": {"db": {}, "gh": {}, "docs": {}}})");
      if (p % 7 == 0) touch(project / ".github" / "workflows" / "ci.yml", "on: push\n");
      touch(project / ".gitignore", "node_modules\n.env\n");
      // The flag passed is true exactly for the even-numbered projects, the ones given a git
      // history.
      dm::projects::save_scanned_project(*state, fmt::format("project-{:03}", p), project.string(), p % 2 == 0, "[]", 0,
                                         std::nullopt);
    }
  }
  // This drops its reference to the state before deleting the directory that holds the data.
  ~Portfolio() {
    state.reset();
    fs::remove_all(dir);
  }
};

// The portfolio is built once on first use and shared by the audit benchmark and the health check,
// which takes its state.
Portfolio& portfolio() {
  static Portfolio generated;
  return generated;
}

void BM_AuditPortfolio200(benchmark::State& bench) {
  auto& state = *portfolio().state;
  double longest_wait_ms = 0, audit_ms = 0;
  for (auto _ : bench) {
    // A second thread keeps asking for the database lock while the audit runs.
    std::atomic<bool> done{false};
    // The probe takes the lock and releases it at once, keeping the longest wait it saw. The 200
    // µs pause keeps it from queueing for the lock without a break. Only this thread writes
    // longest_wait_ms, and the join below comes before the main thread reads it.
    std::thread prober([&] {
      while (!done.load()) {
        const auto start = std::chrono::steady_clock::now();
        { auto db = state.lock_db(); }
        const double waited =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        longest_wait_ms = std::max(longest_wait_ms, waited);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const auto audit_start = std::chrono::steady_clock::now();
    auto audit = dm::health::audit_portfolio(state);
    audit_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - audit_start).count();
    done = true;
    prober.join();
    // A run that audits anything other than exactly 200 projects is reported as an error instead
    // of a time.
    if (audit.audited_count != 200) bench.SkipWithError("not every project was audited");
    benchmark::DoNotOptimize(audit.score);
  }
  bench.counters["longest_lock_wait_ms"] = longest_wait_ms;
  // The reference is the goal: 200 projects in under 2 s.
  bench.counters["goal_ms"] = 2000;
  // This is the mean audit time per iteration divided by the 2,000 ms goal: three iterations
  // totalling 1,500 ms give 500 / 2000 = 0.25.
  bench.counters["ratio_to_goal"] = audit_ms / static_cast<double>(bench.iterations()) / 2000;
}
// Wall time is used because the audit competes with the probing thread and with git processes.
BENCHMARK(BM_AuditPortfolio200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The repository has 10,000 commits, a context file and an empty skills folder.
struct BigRepo {
  fs::path dir = make_temp_dir();
  BigRepo() {
    make_history(dir, 10000);
    touch(dir / "CLAUDE.md", rich_context(0));
    fs::create_directories(dir / ".claude" / "skills" / "release");
  }
  ~BigRepo() { fs::remove_all(dir); }
};

BigRepo& big_repo() {
  static BigRepo repo;
  return repo;
}

void BM_CheckProjectHealth10kCommits(benchmark::State& bench) {
  const std::string path = big_repo().dir.string();
  for (auto _ : bench) {
    auto report = dm::health::check_project_health(*portfolio().state, path);
    benchmark::DoNotOptimize(report.score);
  }
}
BENCHMARK(BM_CheckProjectHealth10kCommits)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitLogOneline10SameRepo(benchmark::State& bench) {
  dm::ProcessOptions options;
  // The process gets only a bare PATH and a HOME that does not exist, so no per-user git
  // configuration is read.
  options.environment = {"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
  const std::vector<std::string> argv = {"git", "-C", big_repo().dir.string(), "log", "--oneline", "-10"};
  for (auto _ : bench) {
    auto r = dm::run_process(argv, options);
    benchmark::DoNotOptimize(r.out.size());
  }
}
BENCHMARK(BM_GitLogOneline10SameRepo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
