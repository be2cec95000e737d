// list_skills over a 10,000-record library (the command's body: query and JSON text) beside the
// raw sqlite3 select of the same columns, search_skills beside its FTS5 query, and create_skill
// throughput.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "library/search.h"
#include "library/skill_rows.h"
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
    const dm::JsonText json = dm::list_skills(*library.state);
    benchmark::DoNotOptimize(json.text.data());
  }
  bench.SetItemsProcessed(bench.iterations() * 10000);
}
BENCHMARK(BM_ListSkills)->Unit(benchmark::kMillisecond);

// Steps a prepared select of the eleven listing columns to its end, reading every value as
// text, once per benchmark iteration; then finalizes it.
void drain_each_iteration(benchmark::State& bench, sqlite3_stmt* stmt) {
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
}

void BM_RawSelect(benchmark::State& bench) {
  auto& library = ten_thousand();
  auto db = library.state->lock_db();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db->raw(),
                     "SELECT id, name, description, version, triggers, platforms, tags, author, created_at, "
                     "updated_at, COALESCE(artifact_type, 'skill') FROM skills ORDER BY created_at DESC",
                     -1, &stmt, nullptr);
  drain_each_iteration(bench, stmt);
  bench.SetItemsProcessed(bench.iterations() * 10000);
}
BENCHMARK(BM_RawSelect)->Unit(benchmark::kMillisecond);

// The same listing the way records are written elsewhere: rows read into records, a JSON value
// built from them, and the value written as text. Beside BM_ListSkills it shows what writing the
// rows straight to text saves.
void BM_ListSkillsThroughJsonValue(benchmark::State& bench) {
  auto& library = ten_thousand();
  for (auto _ : bench) {
    auto db = library.state->lock_db();
    const std::string text = dm::dump_json(dm::Json(dm::db::list_skill_metas(*db)));
    benchmark::DoNotOptimize(text.data());
  }
  bench.SetItemsProcessed(bench.iterations() * 10000);
}
BENCHMARK(BM_ListSkillsThroughJsonValue)->Unit(benchmark::kMillisecond);

// search_skills for a word every record holds, as the command path runs it (query and JSON
// text), beside the same FTS5 query stepped directly: p50 and p99 over the repetitions.
double percentile(const std::vector<double>& v, double q) {
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  return sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1))];
}

void BM_SearchSkillsCommand(benchmark::State& bench) {
  auto& library = ten_thousand();
  for (auto _ : bench) {
    const dm::JsonText json = dm::search_skills(*library.state, "description");
    benchmark::DoNotOptimize(json.text.data());
  }
}
BENCHMARK(BM_SearchSkillsCommand)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(51)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.5); })
    ->ComputeStatistics("p99", [](const std::vector<double>& v) { return percentile(v, 0.99); })
    ->ReportAggregatesOnly(true);

void BM_RawFtsSearch(benchmark::State& bench) {
  auto& library = ten_thousand();
  auto db = library.state->lock_db();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db->raw(),
                     "SELECT s.id, s.name, s.description, s.version, s.triggers, s.platforms, s.tags, s.author, "
                     "s.created_at, s.updated_at, COALESCE(s.artifact_type, 'skill') FROM skills s JOIN skills_fts "
                     "fts ON fts.rowid = s.rowid WHERE skills_fts MATCH 'description*' ORDER BY rank",
                     -1, &stmt, nullptr);
  drain_each_iteration(bench, stmt);
}
BENCHMARK(BM_RawFtsSearch)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(51)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.5); })
    ->ComputeStatistics("p99", [](const std::vector<double>& v) { return percentile(v, 0.99); })
    ->ReportAggregatesOnly(true);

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
