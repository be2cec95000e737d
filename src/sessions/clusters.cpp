// Reclustering every stored prompt and reading the stored clusters back.
#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "db/connection.h"
#include "db/rows.h"
#include "sessions/queries.h"
#include "sessions/signatures.h"
#include "util/cpu.h"
#include "util/log.h"
#include "util/uuid.h"

namespace dm::sessions {
namespace {

constexpr std::string_view kSuggesterTarget = "vellomar_lib::session::prompt_suggester";

struct PromptRow {
  std::string id, project, content;
  int64_t rowid = 0;  // the row's own key: updates go straight to it
  Signature signature;
};

// Members in order: builds the record the interface sees.
struct ClusterBuilder {
  std::string id;
  uint64_t count = 0;
  std::set<std::string> projects;
  std::vector<std::string> examples;
  std::optional<std::string> representative;

  // Counts every prompt, keeps each project once, keeps the first five texts as examples and keeps
  // the shortest text as the representative. The test is strict, so ties keep the earlier text:
  // adding "fix the tests", "lint it" and "run it!" leaves "lint it" (7 bytes).
  void add(const std::string& project, const std::string& content) {
    count++;
    projects.insert(project);
    if (examples.size() < 5) examples.push_back(content);
    if (!representative || content.size() < representative->size()) representative = content;
  }
  // The representative is empty only for a builder that never saw add. The label is always
  // "minhash", also for clusters read back by stored_clusters.
  PromptCluster record() const {
    return PromptCluster{id,       representative.value_or(""), examples, count, static_cast<uint64_t>(projects.size()),
                         "minhash"};
  }
};

// The rows' signatures, the missing ones computed on every core: they are pure functions of
// the text, and Cursor prompts never store one.
std::vector<Signature> complete_signatures(std::vector<PromptRow>& rows) {
  // Positions of rows whose signature is not exactly kSignatureLength long, whether it is empty or
  // malformed.
  std::vector<size_t> missing;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].signature.size() != kSignatureLength) missing.push_back(i);
  // One thread per 256 missing signatures, capped at usable_cores(). For example, 600 missing
  // gives at most 3 workers, and none missing gives 0: no thread starts, and the single work()
  // call finds nothing.
  const size_t workers = std::min<size_t>(usable_cores(), (missing.size() + 255) / 256);
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Each fetch_add claims a distinct block of 64 positions, so no row is written by two threads.
    // With 130 missing, the blocks start at 0, 64 and 128, and the last block covers two rows.
    for (size_t k; (k = next.fetch_add(64)) < missing.size();)
      for (size_t j = k; j < std::min(k + 64, missing.size()); ++j) {
        PromptRow& row = rows[missing[j]];
        row.signature = minhash_signature(normalize_prompt(row.content));
      }
  };
  std::vector<std::thread> threads;
  // The calling thread is the first worker, so only workers - 1 threads are started. All of them
  // are joined before any signature is moved out.
  for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  std::vector<Signature> out;
  out.reserve(rows.size());
  // Moving out leaves each rows[i].signature empty. out[i] stays aligned with rows[i], which
  // recluster relies on when it indexes assignment by row.
  for (auto& row : rows) out.push_back(std::move(row.signature));
  return out;
}

void sort_by_occurrences(std::vector<PromptCluster>& clusters) {
  // Sorts by occurrences, highest first. The sort is stable, so equal counts keep their input
  // order: creation order in recluster, cluster id order in stored_clusters.
  std::stable_sort(clusters.begin(), clusters.end(),
                   [](const auto& a, const auto& b) { return a.occurrences > b.occurrences; });
}

}  // namespace

std::vector<PromptCluster> recluster(db::Connection& conn, const std::string& backend, int64_t min_occurrences) {
  // A backend other than "minhash" only adds a warning; every run clusters by MinHash signatures.
  if (backend == "embeddings") {
    log::warn(kSuggesterTarget, "[prompt-suggester] 'embeddings' backend not yet implemented; using MinHash");
  } else if (backend != "minhash") {
    log::warn(kSuggesterTarget, "[prompt-suggester] unknown backend '{}'; using MinHash", backend);
  }
  std::vector<PromptRow> rows;
  std::optional<db::Statement> st;
  // Each stage's failure is rethrown as a runtime_error prefixed by its stage name, which run_job
  // turns into the command's error text.
  try {
    st.emplace(conn.prepare("SELECT id, project_path, content, signature, rowid FROM session_user_prompts"));
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("prepare: {}", e.what()));
  }
  try {
    db::for_each_readable_row(*st, "prompt clustering", [&](const db::Statement& r) {
      PromptRow row;
      row.id = r.text(0);
      row.project = r.text(1);
      row.content = r.text(2);
      row.signature = parse_signature(r.text(3));
      row.rowid = r.int64(4);
      rows.push_back(std::move(row));
    });
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("query: {}", e.what()));
  }
  // Finalises the read statement before the same table is updated below.
  st.reset();

  // Stored signatures were made from the normalised text; one that is missing or malformed
  // (Cursor prompts are stored without one) is made the same way.
  std::vector<Signature> signatures = complete_signatures(rows);
  const std::vector<size_t> assignment = greedy_cluster(signatures);

  std::vector<ClusterBuilder> clusters;
  for (size_t i = 0; i < rows.size(); ++i) {
    const size_t c = assignment[i];
    // An index equal to the number of builders opens a new cluster with a fresh random id, so
    // indices must first appear in ascending order: assignment 0,0,1,0,2 makes three builders.
    // Every run gives every cluster a new id.
    if (c == clusters.size()) {
      clusters.emplace_back().id = uuid_v4();
    }
    clusters[c].add(rows[i].project, rows[i].content);
  }

  // All or nothing: a failed update leaves the previous clusters in place and fails the run.
  std::optional<db::Transaction> tx;
  try {
    tx.emplace(conn);
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("tx: {}", e.what()));
  }
  try {
    // In table order, so the pages are visited once each rather than at random.
    std::vector<std::pair<int64_t, size_t>> order;
    order.reserve(rows.size());
    // The pairs sort by rowid. Every row is updated, including those in clusters that
    // min_occurrences filters out below.
    for (size_t i = 0; i < rows.size(); ++i) order.emplace_back(rows[i].rowid, assignment[i]);
    std::sort(order.begin(), order.end());
    for (const auto& [rowid, c] : order)
      conn.prepare("UPDATE session_user_prompts SET cluster_id = ?1 WHERE rowid = ?2")
          .bind_all(clusters[c].id, rowid)
          .execute();
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("update: {}", e.what()));
  }
  try {
    tx->commit();
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("commit: {}", e.what()));
  }

  std::vector<PromptCluster> out;
  for (const auto& c : clusters)
    if (static_cast<int64_t>(c.count) >= min_occurrences) out.push_back(c.record());
  sort_by_occurrences(out);
  return out;
}

std::vector<PromptCluster> stored_clusters(db::Connection& conn, int64_t min_occurrences) {
  std::map<std::string, ClusterBuilder> groups;
  std::optional<db::Statement> st;
  try {
    st.emplace(conn.prepare(
        "SELECT cluster_id, project_path, content FROM session_user_prompts WHERE cluster_id IS NOT NULL"));
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("prepare: {}", e.what()));
  }
  try {
    db::for_each_readable_row(*st, "prompt cluster listing", [&](const db::Statement& r) {
      std::string id = r.text(0);
      std::string project = r.text(1);
      std::string content = r.text(2);
      // operator[] creates a builder on a cluster id's first row. The query has no ORDER BY, so
      // the examples and the choice among equally short texts follow the database's row order.
      auto& g = groups[id];
      g.id = id;
      g.add(project, content);
    });
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("query: {}", e.what()));
  }
  std::vector<PromptCluster> out;
  for (const auto& [id, g] : groups)
    if (static_cast<int64_t>(g.count) >= min_occurrences) out.push_back(g.record());
  sort_by_occurrences(out);
  return out;
}

}  // namespace dm::sessions
