/*
 * Read-side queries over the session tables. Per-project queries compare a key rather than the raw
 * path. project_match_key drops "-", "/", "\" and "_" and lowercases the rest. The same function
 * is registered on the connection as session_project_key so SQL can apply it to stored rows.
 * per_project puts kProjectMatchExpr into each query's {} slot. Every per-project query installs
 * the function first, binds the caller's key as ?1, and then collects or groups the rows in C++.
 */
#include "sessions/queries.h"

#include <sqlite3.h>

#include <fmt/format.h>
#include <algorithm>
#include <stdexcept>

#include "db/connection.h"
#include "db/rows.h"
#include "sessions/signatures.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace dm::sessions {
namespace {

// A NULL argument gives a NULL result; SQLITE_TRANSIENT makes SQLite copy key, which is destroyed
// when this returns.
void project_key_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // The text is fetched before its byte count, so the count measures the UTF-8 form just returned.
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int n = sqlite3_value_bytes(argv[0]);
  const std::string key = project_match_key(std::string_view(p ? p : "", static_cast<size_t>(n)));
  sqlite3_result_text(ctx, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

// fmt::runtime is needed because the SQL is not a compile-time format string; any other braces in
// it would also be read as fields.
std::string per_project(std::string_view sql) { return fmt::format(fmt::runtime(sql), kProjectMatchExpr); }

}  // namespace

// "/home/ann/My-App" becomes "homeannmyapp", as does "\home\ann\my_app".
std::string project_match_key(std::string_view path) {
  std::string kept;
  kept.reserve(path.size());
  for (char c : path)
    if (c != '-' && c != '/' && c != '\\' && c != '_') kept.push_back(c);
  return unicode_lower(kept);
}

void install_project_key_function(db::Connection& conn) {
  // The function is registered on this connection only, so each per-project query calls this
  // before preparing.
  const int rc = sqlite3_create_function_v2(conn.raw(), "session_project_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                            nullptr, project_key_sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw std::runtime_error(conn.last_error());
}

// Rows arrive ordered by skill_id, so consecutive rows of one skill merge into out.back(); each
// row adds one project to that skill.
std::vector<SkillUsageStat> skill_usage_stats(db::Connection& conn) {
  std::vector<SkillUsageStat> out;
  std::optional<db::Statement> st;
  try {
    st.emplace(
        conn.prepare("SELECT skill_id, project_path, invocation_count, last_seen_at FROM session_skill_usage ORDER BY "
                     "skill_id ASC, last_seen_at DESC"));
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("prepare: {}", e.what()));
  }
  try {
    db::for_each_readable_row(*st, "skill usage", [&](const db::Statement& r) {
      std::string skill = r.text(0);
      std::string project = r.text(1);
      const int64_t count = r.int64(2);
      std::optional<std::string> last = r.optional_text(3);
      // Rows (a, p1, 3) and (a, p2, 2) give one stat for a: 5 invocations, 2 projects, and the
      // later of the two last_seen_at texts.
      if (out.empty() || out.back().skill_id != skill) out.push_back(SkillUsageStat{skill, 0, 0, std::nullopt, {}});
      auto& stat = out.back();
      stat.total_invocations += count;
      stat.project_count++;
      if (last && (!stat.last_invoked_at || *last > *stat.last_invoked_at)) stat.last_invoked_at = last;
      stat.projects.push_back(SkillUsageProject{project, count, last});
    });
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("query: {}", e.what()));
  }
  // The sort is by total invocations descending; being stable, ties keep skill_id order.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.total_invocations > b.total_invocations; });
  return out;
}

namespace {

// The first `n` characters (Unicode scalar values) of a text.
std::string_view first_chars(std::string_view text, size_t n) {
  // Counts scalar values; a byte that starts no valid sequence (length 0) advances one byte and
  // counts as one. For example, "héllo" with n=2 gives "hé", which is 3 bytes.
  size_t pos = 0;
  for (size_t count = 0; pos < text.size() && count < n; ++count) {
    const size_t len = utf8_sequence_length(text, pos);
    pos += len == 0 ? 1 : len;
  }
  return text.substr(0, pos);
}

}  // namespace

namespace {

db::Statement prepare_recent_prompts(db::Connection& conn, const std::string& project_path,
                                     std::optional<int64_t> limit) {
  // The limit is clamped to 1 through 200 and defaults to 20: 0 becomes 1 and 500 becomes 200.
  const int64_t n = limit ? std::clamp<int64_t>(*limit, 1, 200) : 20;
  install_project_key_function(conn);
  auto st =
      conn.prepare(per_project("SELECT id, provider, content, created_at FROM session_user_prompts WHERE {} = ?1 ORDER "
                               "BY created_at DESC LIMIT ?2"));
  // Only the key is bound; the stored side is turned into a key by the expression per_project
  // filled in.
  st.bind_all(project_match_key(project_path), n);
  return st;
}

// A row missing one of its texts is left out.
bool complete_prompt_row(const db::Statement& st) {
  // Checks all four selected columns: id, provider, content and created_at.
  for (int i = 0; i < 4; ++i)
    if (st.is_null(i)) return false;
  return true;
}

}  // namespace

// Each row keeps both a 120-character preview and the full content.
std::vector<ProjectPromptRow> project_recent_prompts(db::Connection& conn, const std::string& project_path,
                                                     std::optional<int64_t> limit) {
  auto st = prepare_recent_prompts(conn, project_path, limit);
  std::vector<ProjectPromptRow> out;
  while (st.step()) {
    if (!complete_prompt_row(st)) continue;
    std::string content = st.text(2);
    out.push_back(
        ProjectPromptRow{st.text(0), st.text(1), std::string(first_chars(content, 120)), content, st.text(3)});
  }
  return out;
}

JsonText project_recent_prompts_json(db::Connection& conn, const std::string& project_path,
                                     std::optional<int64_t> limit) {
  // Member for member what to_json(ProjectPromptRow) writes for the rows project_recent_prompts keeps.
  auto st = prepare_recent_prompts(conn, project_path, limit);
  JsonWriter w;
  w.begin_array();
  while (st.step()) {
    if (!complete_prompt_row(st)) continue;
    // These views point into the current row and are written before the next step().
    const std::string_view content = st.text_view(2);
    w.begin_object();
    w.key("id");
    w.string(st.text_view(0));
    w.key("provider");
    w.string(st.text_view(1));
    w.key("content_preview");
    w.string(first_chars(content, 120));
    w.key("content_full");
    w.string(content);
    w.key("created_at");
    w.string(st.text_view(3));
    w.end_object();
  }
  w.end_array();
  return {w.take()};
}

// Both queries use the same key; the second counts prompts per day and provider since 60 days
// before now, taking the day from created_at's first 10 characters.
ProjectSessionsSummary project_sessions_summary(db::Connection& conn, const std::string& project_path) {
  install_project_key_function(conn);
  const std::string key = project_match_key(project_path);
  ProjectSessionsSummary out{project_path, {}, {}};
  {
    auto st =
        conn.prepare(per_project("SELECT provider, COUNT(DISTINCT session_id) AS session_count, COUNT(*) AS "
                                 "prompt_count, MAX(created_at) AS last_active_at FROM "
                                 "session_user_prompts WHERE {} = ?1 GROUP BY provider"));
    st.bind_all(key);
    db::for_each_readable_row(st, "session counts by provider", [&](const db::Statement& r) {
      out.per_provider_counts.push_back(ProviderCount{r.text(0), r.int64(1), r.int64(2), r.optional_text(3)});
    });
  }
  {
    auto st =
        conn.prepare(per_project("SELECT substr(created_at, 1, 10) AS day, provider, COUNT(*) AS n FROM "
                                 "session_user_prompts WHERE {} = ?1 AND created_at >= date('now', "
                                 "'-60 days') GROUP BY day, provider ORDER BY day ASC"));
    st.bind_all(key);
    db::for_each_readable_row(st, "daily session activity", [&](const db::Statement& r) {
      out.daily_activity.push_back(ProjectDailyActivity{r.text(0), r.text(1), r.int64(2)});
    });
  }
  return out;
}

// Rows are grouped per hash and provider and then merged by hash in first-seen order. Only hashes
// seen from two or more providers are kept. For example, a hash seen 3 times from one provider and
// 2 from another becomes one group with both providers and 5 occurrences.
std::vector<OverlapPrompt> project_cross_tool_overlap(db::Connection& conn, const std::string& project_path) {
  install_project_key_function(conn);
  auto st =
      conn.prepare(per_project("SELECT content_hash, provider, content, COUNT(*) AS occ FROM session_user_prompts "
                               "WHERE {} = ?1 GROUP BY content_hash, provider"));
  st.bind_all(project_match_key(project_path));
  std::vector<OverlapPrompt> groups;
  std::map<std::string, size_t> by_hash;
  db::for_each_readable_row(st, "cross-tool prompt overlap", [&](const db::Statement& r) {
    std::string hash = r.text(0);
    std::string provider = r.text(1);
    std::string content = r.text(2);
    const int64_t occ = r.int64(3);
    auto [it, fresh] = by_hash.emplace(hash, groups.size());
    // content is the text of the first provider row seen for this hash.
    if (fresh) groups.push_back(OverlapPrompt{hash, content, {}, 0});
    auto& g = groups[it->second];
    if (std::find(g.providers.begin(), g.providers.end(), provider) == g.providers.end())
      g.providers.push_back(provider);
    g.occurrences += occ;
  });
  std::vector<OverlapPrompt> out;
  for (auto& g : groups)
    if (g.providers.size() >= 2) out.push_back(std::move(g));
  // The sort puts the most repeated prompts first; being stable, ties keep first-seen order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.occurrences > b.occurrences; });
  return out;
}

}  // namespace dm::sessions
