// Boilerplate copy of a 20,000-file tree (a node_modules-sized template) beside `cp -a` of the
// same tree; placeholder scanning throughput; compare_projects over 20 portfolio projects of
// 2,000 tracked items each.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lift/boilerplate.h"
#include "lift/lift.h"
#include "lift/placeholders.h"
#include "main/setup.h"
#include "projects/portfolio.h"

namespace {

namespace fs = std::filesystem;

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "dunmarrow-bench-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// Unlike a touch that makes its parents, this one expects its folder to exist already, and callers
// create it first.
void touch(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// 20,000 small files in 400 package folders, a few with placeholders, like a template that
// carries its node_modules.
struct Template {
  fs::path dir = make_temp_dir();
  fs::path root = dir / "template";
  Template() {
    // The comma operator creates the root before the README path is formed. The README holds two
    // placeholders.
    touch((fs::create_directories(root), root / "README.md"), "# {{PROJECT_NAME}}\n\nBy {{AUTHOR}}.\n");
    // There are 400 packages of 50 files each, 20,000 files in all, plus the README. Only
    // file-00.js in each package holds a placeholder.
    for (int p = 0; p < 400; ++p) {
      const fs::path pkg = root / "node_modules" / fmt::format("pkg-{:03}", p) / "lib";
      fs::create_directories(pkg);
      for (int f = 0; f < 50; ++f)
        touch(pkg / fmt::format("file-{:02}.js", f),
              f == 0 ? "module.exports = '{{PROJECT_NAME}}';\n" : "module.exports = function () { return 42; };\n");
    }
  }
  ~Template() { fs::remove_all(dir); }
};

Template& tree() {
  static Template t;
  return t;
}

void BM_BoilerplateCopy20000(benchmark::State& bench) {
  int n = 0;
  for (auto _ : bench) {
    // The counter gives every iteration a destination that does not exist yet. The removal after
    // it is left out of the timing.
    const fs::path dest = tree().dir / fmt::format("copy-{}", n++);
    // Only PROJECT_NAME is given a value, and AUTHOR in the README is given none.
    auto copy = dm::lift::copy_boilerplate(tree().root.string(), dest.string(), {{"PROJECT_NAME", "demo"}}, false);
    benchmark::DoNotOptimize(copy.files_copied);
    bench.PauseTiming();
    fs::remove_all(dest);
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_BoilerplateCopy20000)->Unit(benchmark::kMillisecond);

void BM_CpArchiveSameTree(benchmark::State& bench) {
  int n = 0;
  for (auto _ : bench) {
    const fs::path dest = tree().dir / fmt::format("cp-{}", n++);
    const std::string command = fmt::format("cp -a '{}' '{}'", tree().root.string(), dest.string());
    benchmark::DoNotOptimize(std::system(command.c_str()));
    bench.PauseTiming();
    fs::remove_all(dest);
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_CpArchiveSameTree)->Unit(benchmark::kMillisecond);

void BM_PlaceholderScan(benchmark::State& bench) {
  std::string text;
  // Appends lines until the text reaches at least 8 MiB (8 << 20 bytes).
  while (text.size() < (8u << 20))
    text += "const name = '{{ PROJECT_NAME }}'; // {{ not one }} {x} {{lower}} plain text line\n";
  for (auto _ : bench) {
    size_t count = 0;
    dm::lift::for_each_placeholder(text, [&](const dm::lift::PlaceholderMatch&) { ++count; });
    benchmark::DoNotOptimize(count);
  }
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * text.size()));
}
BENCHMARK(BM_PlaceholderScan)->Unit(benchmark::kMillisecond);

void BM_CompareProjects20x2000(benchmark::State& bench) {
  const fs::path dir = make_temp_dir();
  auto state = dm::open_app_state(dir / "data");
  {
    for (int p = 0; p < 20; ++p) {
      const auto id =
          dm::projects::save_scanned_project(*state, fmt::format("project-{}", p),
                                             (dir / fmt::format("p{}", p)).string(), false, "[]", 2000, std::nullopt);
      auto db = state->lock_db();
      dm::db::Transaction tx(*db);
      // Each project's 2,000 rows are inserted inside one transaction.
      for (int i = 0; i < 2000; ++i) {
        // Most items shared, some drifting, some only in a few projects.
        const std::string rel = i % 3 == 0 ? fmt::format(".claude/skills/s{}/SKILL.md", i)
                                           : fmt::format(".cursor/rules/r{}.mdc", i + (p % 4) * 10);
        db->prepare(
              "INSERT INTO inventory_items (id, project_id, provider, artifact_type, rel_path, abs_path, included, "
              "content_hash, size_bytes, last_seen_at, added_at, content_text, content_too_large) VALUES (?1, ?2, "
              "'claude', 'skill', ?3, ?4, 1, ?5, 1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', NULL, 0)")
            .bind_all(fmt::format("{}-{}", id, i), id, rel, rel, fmt::format("{:064x}", i % 7 == 0 ? i * 31 + p : i))
            .execute();
      }
      tx.commit();
    }
  }
  for (auto _ : bench) {
    auto result = dm::lift::compare_projects(*state, std::nullopt);
    benchmark::DoNotOptimize(result.total_unique_artifacts);
  }
  state.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_CompareProjects20x2000)->Unit(benchmark::kMillisecond);

// The comparison alone, over the same shape of data already in memory.
void BM_CompareLoaded20x2000(benchmark::State& bench) {
  // Builds the same paths and hashes as the database version, keyed by artifact_compare_key, so
  // loading is left out of the timing.
  std::vector<dm::lift::ComparedProject> projects;
  for (int p = 0; p < 20; ++p) {
    dm::lift::ComparedProject project{fmt::format("id-{}", p), fmt::format("project-{}", p), {}};
    for (int i = 0; i < 2000; ++i) {
      const std::string rel = i % 3 == 0 ? fmt::format(".claude/skills/s{}/SKILL.md", i)
                                         : fmt::format(".cursor/rules/r{}.mdc", i + (p % 4) * 10);
      project.items.emplace_back(dm::lift::artifact_compare_key(rel),
                                 fmt::format("{:064x}", i % 7 == 0 ? i * 31 + p : i));
    }
    projects.push_back(std::move(project));
  }
  for (auto _ : bench) {
    auto result = dm::lift::compare_loaded_projects(projects);
    benchmark::DoNotOptimize(result.total_unique_artifacts);
  }
}
BENCHMARK(BM_CompareLoaded20x2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
