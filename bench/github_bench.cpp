// GitHub imports and update sweeps against the loopback fake GitHub (a real git repository
// behind real HTTP servers): listing and downloading a repository of 1,000 skill files, storing
// them, and a sweep over the 1,000 imported records. The token is read from the settings for
// every request, as the import does (run inside scripts/with-keyring.sh for the Secret Service).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>

#include "github/checks.h"
#include "github/import.h"
#include "main/setup.h"
#include "support/fake_github.h"

namespace {

namespace fs = std::filesystem;

class NullHost : public dm::AppHandle {
 public:
  ~NullHost() override { jobs().stop_all(); }
  void emit(std::string_view, const dm::Json&) override {}
  dm::Runtime& runtime() override { return runtime_; }

 private:
  dm::Runtime runtime_{1, 1};
};

struct World {
  fs::path root;
  std::unique_ptr<dm::test::GitRepo> repo;
  std::unique_ptr<dm::test::FakeGitHub> fake;
  std::shared_ptr<dm::AppState> state;
  NullHost host;

  World() {
    std::string pattern = (fs::temp_directory_path() / "dunmarrow-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    repo = std::make_unique<dm::test::GitRepo>(root / "repo");
    for (int i = 0; i < 1000; ++i) {
      repo->write("skills/skill-" + std::to_string(i) + "/SKILL.md",
                  "---\nname: skill " + std::to_string(i) +
                      "\ndescription: A skill\ntriggers:\n  - go\n---\n\n# Steps\n\nDo the thing carefully.\n");
    }
    repo->write("README.md", "# Skills\n");
    repo->commit("a thousand skills");
    fake = std::make_unique<dm::test::FakeGitHub>(*repo);
    setenv("DUNMARROW_GITHUB_API_URL", fake->api_base().c_str(), 1);
    setenv("DUNMARROW_GITHUB_RAW_URL", fake->raw_base().c_str(), 1);
    setenv("DUNMARROW_GITHUB_WEB_URL", fake->web_base().c_str(), 1);
    state = dm::open_app_state(root / "data");
    host.manage(state);
  }
  ~World() {
    state.reset();
    fake.reset();
    fs::remove_all(root);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_ImportFromGithub1000(benchmark::State& bench) {
  auto& w = world();
  size_t found = 0;
  for (auto _ : bench) found = dm::github::import_from_github(*w.state, w.fake->repo_url()).size();
  bench.counters["candidates"] = static_cast<double>(found);
}
BENCHMARK(BM_ImportFromGithub1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same listing and downloads without reading the settings for each request: the share of
// the Secret Service lookups in the figure above.
void BM_ImportFromGithub1000_NoToken(benchmark::State& bench) {
  auto& w = world();
  size_t found = 0;
  for (auto _ : bench) {
    dm::github::Client client(dm::github::Endpoints::from_environment(w.state->env()), nullptr);
    found = dm::github::detect_repository_skills(client, w.fake->repo_url()).size();
  }
  bench.counters["candidates"] = static_cast<double>(found);
}
BENCHMARK(BM_ImportFromGithub1000_NoToken)->Unit(benchmark::kMillisecond)->Iterations(3);

// One read of the settings with both secrets from the Secret Service.
void BM_SettingsTokenRead(benchmark::State& bench) {
  auto& w = world();
  const auto token = dm::github::settings_token(w.state->app_data_dir);
  for (auto _ : bench) benchmark::DoNotOptimize(token());
}
BENCHMARK(BM_SettingsTokenRead)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_ImportSelected1000(benchmark::State& bench) {
  auto& w = world();
  const auto candidates = dm::github::import_from_github(*w.state, w.fake->repo_url());
  for (auto _ : bench) {
    bench.PauseTiming();
    w.state->lock_db()->execute_batch("DELETE FROM skills;");
    bench.ResumeTiming();
    benchmark::DoNotOptimize(dm::github::import_selected_skills(*w.state, candidates, w.fake->repo_url()));
  }
}
BENCHMARK(BM_ImportSelected1000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sweep1000(benchmark::State& bench) {
  auto& w = world();
  w.state->lock_db()->execute_batch("DELETE FROM skills;");
  const auto candidates = dm::github::import_from_github(*w.state, w.fake->repo_url());
  dm::github::import_selected_skills(*w.state, candidates, w.fake->repo_url());
  dm::github::CheckSweepReport report;
  for (auto _ : bench) report = dm::github::sweep(w.host, *w.state);
  bench.counters["checked"] = report.checked;
}
BENCHMARK(BM_Sweep1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A truncated tree whose every folder holds twenty more, for ever: the walk's time and the
// process's peak RSS when it stops at its limits (run alone, with
// --benchmark_filter=EndlessTree, for a peak RSS of its own).
void BM_EndlessTreeWalk(benchmark::State& bench) {
  auto& w = world();
  w.fake->set_intercept([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.find("/git/trees/") != std::string::npos) {
      res.set_content(R"({"tree":[],"truncated":true})", "application/json");
      return true;
    }
    const std::string prefix = "/repos/acme/tools/contents";
    if (req.path.rfind(prefix, 0) != 0) return false;
    std::string dir = req.path.substr(prefix.size());
    if (!dir.empty()) dir = dir.substr(1) + "/";
    std::string body = "[";
    for (int i = 0; i < 20; ++i)
      body += std::string(i ? "," : "") + R"({"type":"dir","path":")" + dir + "folder-" +
              std::string(40, static_cast<char>('a' + i)) + R"("})";
    res.set_content(body + "]", "application/json");
    return true;
  });
  std::string outcome;
  for (auto _ : bench) {
    dm::github::Client client(dm::github::Endpoints::from_environment(w.state->env()), nullptr);
    try {
      dm::github::detect_repository_skills(client, w.fake->repo_url());
      outcome = "finished";
    } catch (const std::exception& e) {
      outcome = e.what();
    }
  }
  w.fake->set_intercept(nullptr);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  bench.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  bench.SetLabel(outcome.substr(0, 80));
}
BENCHMARK(BM_EndlessTreeWalk)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
