// list_skills over a 10,000-record library (the command's body: query and JSON text) beside the
// raw sqlite3 select of the same columns, search_skills beside its FTS5 query, and create_skill
// throughput.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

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
      dm::library::create_skill(*state, "skill " + std::to_string(i), "A description of skill " + std::to_string(i),
                                "# Body\n\nSome instructions for the assistant.\n", {"claude", "cursor"},
                                {"deploy", "review"}, {"tag-a", "tag-b"}, std::nullopt);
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

constexpr const char* kListingSelect =
    "SELECT id, name, description, version, triggers, platforms, tags, author, created_at, updated_at, "
    "COALESCE(artifact_type, 'skill') FROM skills ORDER BY created_at DESC";
constexpr const char* kFtsSelect =
    "SELECT s.id, s.name, s.description, s.version, s.triggers, s.platforms, s.tags, s.author, s.created_at, "
    "s.updated_at, COALESCE(s.artifact_type, 'skill') FROM skills s JOIN skills_fts fts ON fts.rowid = s.rowid "
    "WHERE skills_fts MATCH 'description*' ORDER BY rank";

// Steps a prepared select to its end, reading every value of the eleven listing columns as text.
size_t drain(sqlite3_stmt* stmt) {
  size_t bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int col = 0; col < 11; ++col) {
      sqlite3_column_text(stmt, col);
      bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, col));
    }
  }
  sqlite3_reset(stmt);
  return bytes;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The median time of the raw select over the library: the floor the command figures are set beside.
double raw_select_median_ms(const char* sql) {
  auto& library = ten_thousand();
  auto db = library.state->lock_db();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db->raw(), sql, -1, &stmt, nullptr);
  std::vector<double> times;
  for (int i = 0; i < 15; ++i) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(drain(stmt));
    times.push_back(elapsed_ms(start));
  }
  sqlite3_finalize(stmt);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void BM_ListSkills(benchmark::State& bench) {
  auto& library = ten_thousand();
  std::vector<double> times;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    const dm::JsonText json = dm::library::list_skills(*library.state);
    benchmark::DoNotOptimize(json.text.data());
    times.push_back(elapsed_ms(start));
  }
  bench.SetItemsProcessed(bench.iterations() * 10000);
  std::sort(times.begin(), times.end());
  const double floor = raw_select_median_ms(kListingSelect);
  bench.counters["raw_select_ms"] = floor;
  bench.counters["ratio"] = times[times.size() / 2] / floor;
}
BENCHMARK(BM_ListSkills)->Unit(benchmark::kMillisecond);

void drain_each_iteration(benchmark::State& bench, sqlite3_stmt* stmt) {
  for (auto _ : bench) benchmark::DoNotOptimize(drain(stmt));
  sqlite3_finalize(stmt);
}

void BM_RawSelect(benchmark::State& bench) {
  auto& library = ten_thousand();
  auto db = library.state->lock_db();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db->raw(), kListingSelect, -1, &stmt, nullptr);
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
    const std::string text = dm::dump_json(dm::Json(dm::library::list_skill_metas(*db)));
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
  double ms = 0;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    const dm::JsonText json = dm::library::search_skills(*library.state, "description");
    benchmark::DoNotOptimize(json.text.data());
    ms = elapsed_ms(start);
  }
  // One run per repetition: its ratio to the FTS5 query's median; p50 and p99 are taken over them.
  bench.counters["ratio_to_fts_median"] = ms / raw_select_median_ms(kFtsSelect);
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
  sqlite3_prepare_v2(db->raw(), kFtsSelect, -1, &stmt, nullptr);
  drain_each_iteration(bench, stmt);
}
BENCHMARK(BM_RawFtsSearch)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(51)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.5); })
    ->ComputeStatistics("p99", [](const std::vector<double>& v) { return percentile(v, 0.99); })
    ->ReportAggregatesOnly(true);

// search_skills and the direct FTS5 query, alternating run by run so the machine's load falls on
// both alike: p50 and p99 of each over the runs and the ratio of each pair, in one line.
void BM_SearchSkillsBesideFts(benchmark::State& bench) {
  auto& library = ten_thousand();
  std::vector<double> ours, floor;
  for (auto _ : bench) {
    auto start = std::chrono::steady_clock::now();
    {
      auto db = library.state->lock_db();
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db->raw(), kFtsSelect, -1, &stmt, nullptr);
      benchmark::DoNotOptimize(drain(stmt));
      sqlite3_finalize(stmt);
    }
    floor.push_back(elapsed_ms(start));
    start = std::chrono::steady_clock::now();
    const dm::JsonText json = dm::library::search_skills(*library.state, "description");
    benchmark::DoNotOptimize(json.text.data());
    ours.push_back(elapsed_ms(start));
  }
  for (const auto& [name, q] : {std::pair{"p50", 0.5}, std::pair{"p99", 0.99}}) {
    const double o = percentile(ours, q), f = percentile(floor, q);
    bench.counters[std::string("search_") + name + "_ms"] = o;
    bench.counters[std::string("fts_") + name + "_ms"] = f;
    bench.counters[std::string("ratio_") + name] = o / f;
  }
}
BENCHMARK(BM_SearchSkillsBesideFts)->Unit(benchmark::kMillisecond)->Iterations(301)->UseRealTime();

void BM_CreateSkill(benchmark::State& bench) {
  Library library(0);
  int i = 0;
  for (auto _ : bench) {
    auto skill = dm::library::create_skill(*library.state, "skill " + std::to_string(i++), "description", "body text",
                                           {"claude"}, {"trigger"}, {"tag"}, std::nullopt);
    benchmark::DoNotOptimize(skill.id.data());
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_CreateSkill)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
