// list_skills over a 10,000-record library beside the raw sqlite3 select of the same
// columns, and create_skill throughput.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>

#include "library/skills.h"
#include "main/setup.h"

namespace {

struct Library {
  std::filesystem::path dir;
  std::shared_ptr<dm::AppState> state;

  explicit Library(int records) {
    std::string pattern = (std::filesystem::temp_directory_path() / "dunmarrow-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    state = dm::open_app_state(dir);
    for (int i = 0; i < records; ++i) {
      dm::create_skill(*state, "skill " + std::to_string(i), "A description of skill " + std::to_string(i),
                       "# Body\n\nSome instructions for the assistant.\n", {"claude", "cursor"}, {"deploy", "review"},
                       {"tag-a", "tag-b"}, std::nullopt);
    }
  }
  ~Library() {
    state.reset();
    std::filesystem::remove_all(dir);
  }
};

Library& ten_thousand() {
  static Library library(10000);
  return library;
}

void BM_ListSkills(benchmark::State& bench) {
  auto& library = ten_thousand();
  for (auto _ : bench) {
    auto metas = dm::list_skills(*library.state);
    benchmark::DoNotOptimize(metas.data());
  }
  bench.SetItemsProcessed(bench.iterations() * 10000);
}
BENCHMARK(BM_ListSkills)->Unit(benchmark::kMillisecond);

void BM_RawSelect(benchmark::State& bench) {
  auto& library = ten_thousand();
  auto db = library.state->lock_db();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db->raw(),
                     "SELECT id, name, description, version, triggers, platforms, tags, author, created_at, "
                     "updated_at, COALESCE(artifact_type, 'skill') FROM skills ORDER BY created_at DESC",
                     -1, &stmt, nullptr);
  for (auto _ : bench) {
    size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int col = 0; col < 11; ++col) {
        sqlite3_column_text(stmt, col);
        bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, col));
      }
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(stmt);
  bench.SetItemsProcessed(bench.iterations() * 10000);
}
BENCHMARK(BM_RawSelect)->Unit(benchmark::kMillisecond);

void BM_CreateSkill(benchmark::State& bench) {
  Library library(0);
  int i = 0;
  for (auto _ : bench) {
    auto skill = dm::create_skill(*library.state, "skill " + std::to_string(i++), "description", "body text",
                                  {"claude"}, {"trigger"}, {"tag"}, std::nullopt);
    benchmark::DoNotOptimize(skill.id.data());
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_CreateSkill)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
