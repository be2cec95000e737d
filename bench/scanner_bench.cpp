// scan_root_directory over a generated root of 200 projects holding 50,000 files, beside
// `find` over the same tree; upsert_inventory_from_scan of a 5,000-file scan.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/app_handle.h"
#include "main/setup.h"
#include "projects/inventory.h"
#include "projects/portfolio.h"
#include "projects/scanner.h"

namespace {

namespace fs = std::filesystem;

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "dunmarrow-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place and creates the folder.
  return mkdtemp(pattern.data());
}

void touch(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// 200 projects of 250 files each: Claude skills and rules, a Cursor rules folder, an
// AGENTS.md, sources in nested folders, and a node_modules tree.
struct GeneratedRoot {
  // The folder is made before the constructor body fills it, and removed when the object is
  // destroyed.
  fs::path dir = make_temp_dir();
  GeneratedRoot() {
    // Per project: 10 SKILL.md, 5 rules, AGENTS.md and CLAUDE.md, 10 × 18 = 180 sources and 53
    // empty chunks, which gives 250 files; 200 projects give 50,000.
    for (int p = 0; p < 200; ++p) {
      const fs::path project = dir / fmt::format("project-{:03}", p);
      for (int s = 0; s < 10; ++s) {
        fs::create_directories(project / ".claude" / "skills" / fmt::format("skill-{}", s));
        touch(project / ".claude" / "skills" / fmt::format("skill-{}", s) / "SKILL.md", "# Skill\n\nDo the thing.\n");
      }
      fs::create_directories(project / ".cursor" / "rules");
      for (int r = 0; r < 5; ++r) touch(project / ".cursor" / "rules" / fmt::format("rules-{}.mdc", r), "Rule.\n");
      touch(project / "AGENTS.md", "# Agents\n");
      touch(project / "CLAUDE.md", "# Claude\n");
      for (int d = 0; d < 10; ++d) {
        const fs::path src = project / "src" / fmt::format("module-{}", d) / "lib";
        fs::create_directories(src);
        for (int f = 0; f < 18; ++f) touch(src / fmt::format("file-{}.ts", f), "export {};\n");
      }
      const fs::path deps = project / "node_modules" / "dep" / "dist";
      fs::create_directories(deps);
      for (int f = 0; f < 53; ++f) touch(deps / fmt::format("chunk-{}.js", f), "");
    }
  }
  ~GeneratedRoot() { fs::remove_all(dir); }
};

// A function-local static, built on first use and shared by both benchmarks; each calls root()
// before its timed loop, so building the tree is never timed.
GeneratedRoot& root() {
  static GeneratedRoot generated;
  return generated;
}

void BM_ScanRootDirectory(benchmark::State& bench) {
  const std::string path = root().dir.string();
  for (auto _ : bench) {
    auto results = dm::projects::scan_root_directory(path, std::nullopt, {});
    benchmark::DoNotOptimize(results.data());
  }
}
BENCHMARK(BM_ScanRootDirectory)->Unit(benchmark::kMillisecond);

void BM_FindSameTree(benchmark::State& bench) {
  // The path is quoted for the shell, and find's listing is discarded, giving a baseline walk of
  // the same tree.
  const std::string command = fmt::format("find '{}' > /dev/null", root().dir.string());
  for (auto _ : bench) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_FindSameTree)->Unit(benchmark::kMillisecond);

// A host without an interface: events are dropped, and it owns its own runtime.
class BenchHost : public dm::AppHandle {
 public:
  explicit BenchHost(fs::path dir)
      : dm::AppHandle(std::make_shared<const dm::Environment>(dm::Environment::for_home(dir))) {}
  void emit(std::string_view, const dm::Json&) override {}
  dm::Runtime& runtime() override { return runtime_; }

 private:
  dm::Runtime runtime_{1, 1};
};

void BM_UpsertInventory5000(benchmark::State& bench) {
  const fs::path dir = make_temp_dir();
  const fs::path project = dir / "big";
  for (int s = 0; s < 5000; ++s) {
    // 5,000 skills in 50 group folders of 100 each (s / 100).
    const fs::path folder = project / ".claude" / "skills" / fmt::format("group-{}", s / 100) / fmt::format("s{}", s);
    fs::create_directories(folder);
    touch(folder / "SKILL.md", fmt::format("# Skill {}\n\nInstructions for the assistant.\n", s));
  }
  BenchHost host(dir / "data");
  auto state = dm::open_app_state(dir / "data");
  // The project is saved and scanned once, outside the loop, so only the upsert is timed, and each
  // iteration upserts the same scan into the same project.
  const auto id = dm::projects::save_scanned_project(*state, "big", project.string(), false, "[]", 5000, std::nullopt);
  const auto scan = dm::projects::scan_project(project.string(), {dir, dir / "data"});
  for (auto _ : bench) {
    auto items = dm::projects::upsert_inventory_from_scan(*state, host, id, scan);
    benchmark::DoNotOptimize(items.data());
  }
  // Counted as 5,000 items per iteration, so the report gives skills per second.
  bench.SetItemsProcessed(bench.iterations() * 5000);
  // The state is released before its folder is removed.
  state.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_UpsertInventory5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
