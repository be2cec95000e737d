// recluster_prompts over 50,000 stored prompts (near-duplicate families with small wording
// changes, and one-off prompts), and the signature of one prompt.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "db/connection.h"
#include "db/migrations.h"
#include "sessions/queries.h"
#include "sessions/signatures.h"
#include "util/sha256.h"

namespace {

namespace fs = std::filesystem;
using namespace dm;

// Thirty base words; generated words carry a number from 0 to 49.
const char* kWords[] = {"refactor", "module",  "tests",   "payment", "service",  "explain", "error",   "router",
                        "cache",    "deploy",  "staging", "release", "notes",    "fix",     "bug",     "login",
                        "schema",   "migrate", "query",   "index",   "document", "api",     "handler", "review",
                        "pull",     "request", "clean",   "config",  "loader",   "session"};

std::string prompt_text(std::mt19937_64& rng, size_t family) {
  // A family is a fixed sequence of words; members drop, swap or add a word or two.
  std::mt19937_64 base(family * 7919 + 17);
  std::vector<std::string> words;
  const size_t n = 8 + base() % 10;
  for (size_t i = 0; i < n; ++i) words.push_back(kWords[base() % std::size(kWords)] + std::to_string(base() % 50));
  // 0 to 2 edits from the shared generator: drop a word, insert "please", or replace a word with a
  // bare list word that has no number.
  const size_t edits = rng() % 3;
  for (size_t e = 0; e < edits; ++e) {
    const size_t at = rng() % words.size();
    switch (rng() % 3) {
      case 0: words.erase(words.begin() + static_cast<long>(at)); break;
      case 1: words.insert(words.begin() + static_cast<long>(at), "please"); break;
      default: words[at] = kWords[rng() % std::size(kWords)]; break;
    }
  }
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

struct PromptDb {
  fs::path dir;
  db::Connection conn;

  explicit PromptDb(size_t prompts) : dir(make_dir()), conn(db::Connection::open_app_database(dir / "bench.db")) {
    db::run_migrations(conn);
    std::mt19937_64 rng(5);
    // All 50,000 inserts run in one transaction, committed at the end.
    db::Transaction tx(conn);
    constexpr std::string_view kInsert =
        "INSERT OR IGNORE INTO session_user_prompts (id, project_path, provider, session_id, content, content_hash, "
        "signature, cluster_id, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, '2026-01-01T00:00:00Z')";
    for (size_t i = 0; i < prompts; ++i) {
      // Two thirds in 2,000 repeated families, the rest one-off.
      const size_t family = rng() % 3 ? rng() % 2000 : 1'000'000 + i;
      const std::string text = prompt_text(rng, family);
      const std::string norm = sessions::normalize_prompt(text);
      // Every fifth prompt is stored as cursor with an empty signature list; the rest carry the
      // minhash signature of the normalized text, which is also what content_hash is taken from.
      const bool cursor = i % 5 == 0;
      conn.prepare(kInsert)
          .bind_all(std::to_string(i), "/home/u/project-" + std::to_string(i % 40), cursor ? "cursor" : "claude",
                    "s" + std::to_string(i), text, sha256_hex(norm),
                    cursor ? std::string("[]") : sessions::signature_json(sessions::minhash_signature(norm)))
          .execute();
    }
    tx.commit();
  }
  ~PromptDb() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static fs::path make_dir() {
    std::string pattern = (fs::temp_directory_path() / "dunmarrow-bench-XXXXXX").string();
    return mkdtemp(pattern.data());
  }
};

void BM_ReclusterPrompts(benchmark::State& state) {
  // Built on the first call and kept for all three iterations, so its inserts are not timed.
  static PromptDb db(50'000);
  size_t clusters = 0;
  for (auto _ : state) clusters = sessions::recluster(db.conn, "minhash", 3).size();
  state.counters["prompts"] = 50'000;
  state.counters["clusters_3plus"] = static_cast<double>(clusters);
}
BENCHMARK(BM_ReclusterPrompts)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MinhashSignature(benchmark::State& state) {
  std::mt19937_64 rng(1);
  // One fixed prompt from family 3, normalized outside the loop so that only the signature is
  // timed.
  const std::string text = sessions::normalize_prompt(prompt_text(rng, 3));
  for (auto _ : state) benchmark::DoNotOptimize(sessions::minhash_signature(text));
}
BENCHMARK(BM_MinhashSignature)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
