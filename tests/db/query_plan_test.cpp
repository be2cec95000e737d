// Every statement the library, deployment and project commands run is checked against
// SQLite's query plan: a lookup must be served by an index, never by reading the whole table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "deploy/deploy_fixture.h"

namespace dm {
namespace {

namespace fs = std::filesystem;

// Statements that must read every row of their table, with why.
const std::map<std::string, std::string> kWholeTableReads = {
    {"SELECT COUNT(*) FROM skills", "counts the library"},
    {"SELECT COUNT(*) FROM skills_fts_docsize", "counts the search index"},
    {"WITH latest AS", "summarises the whole deployment log"},
    {"SELECT COALESCE(MAX(version), 0) FROM schema_version", "reads the few schema rows"},
    {"INSERT INTO skills_fts(skills_fts) VALUES('rebuild')", "rebuilds the index from every record"},
    {"SELECT k, v FROM 'main'.'skills_fts_config'", "the search index reads its few settings rows"},
    {"SELECT id, project_id, rel_path, abs_path, content_hash, included FROM inventory_items",
     "a writer matches the files it writes to every row by the file"},
    {"SELECT id, path FROM v2_projects", "the folder of every project, to reach tracked files"},
};

bool whole_table_read(const std::string& sql) {
  for (const auto& [prefix, why] : kWholeTableReads) {
    if (sql.starts_with(prefix)) return true;
  }
  return false;
}

int collect(unsigned, void* ctx, void* p, void*) {
  auto* seen = static_cast<std::set<std::string>*>(ctx);
  if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p))) seen->insert(sql);
  return 0;
}

// The plan lines of `sql` that read a whole table: "SCAN t" without an index. A virtual
// table's own search ("SCAN t VIRTUAL TABLE INDEX") is its index; the rows of a subquery or
// common table expression already read are not a table.
std::vector<std::string> full_scans(sqlite3* db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &stmt, nullptr) != SQLITE_OK) return out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    if (!detail.starts_with("SCAN ")) continue;
    if (detail.find(" USING ") != std::string::npos || detail.find("VIRTUAL TABLE") != std::string::npos) continue;
    if (detail.find("CONSTANT ROW") != std::string::npos) continue;
    if (detail.starts_with("SCAN (subquery") || detail.starts_with("SCAN latest") || detail.starts_with("SCAN active"))
      continue;
    out.push_back(detail);
  }
  sqlite3_finalize(stmt);
  return out;
}

class QueryPlans : public test::DeployFixture {};

TEST_F(QueryPlans, LookupsAreServedByIndexes) {
  std::set<std::string> seen;
  {
    auto db = state().lock_db();
    sqlite3_trace_v2(db->raw(), SQLITE_TRACE_STMT, collect, &seen);
  }

  // A working session over the library, the deployments and the project records.
  const fs::path folder = temp_.path() / "import";
  for (const char* name : {"alpha", "bravo", "charlie"}) {
    test::write_file(folder / name / "SKILL.md",
                     std::string("---\nname: ") + name + "\ndescription: Imported " + name + "\n---\n\nBody.\n");
  }
  ok("import_from_directory", {{"path", folder.string()}});
  ok("import_from_directory", {{"path", folder.string()}});  // the second run updates by file path
  const std::string a = skill("Error Handling", "Wrap errors.", {"go"})["id"];
  const std::string b = skill("Logging", "Structured logs.")["id"];
  ok("update_skill", {{"id", a}, {"updates", {{"body", "Wrap errors with context."}, {"version", "1.1.0"}}}});
  ok("list_skills");
  ok("list_skills_by_type", {{"artifactType", "skill"}});
  ok("search_skills", {{"query", "errors"}});
  ok("get_skill", {{"id", a}});
  ok("get_skill_history", {{"skillId", a}});
  ok("get_library_stats");
  const std::string codex = add("codex");
  const std::string claude = add("claude", temp_.path() / "work" / "billing", "Billing");
  deploy(a, codex);
  deploy(b, codex);
  deploy(a, claude);
  ok("deploy_all", {{"projectId", codex}});
  ok("sync_all_projects");
  ok("list_projects");
  ok("get_project_status", {{"id", codex}});
  ok("get_skill_deployment_map", {{"skillId", a}});
  ok("get_project_deployment_history", {{"projectPath", project_.string()}});
  ok("list_deployment_summaries");
  ok("delete_skill", {{"id", b}});
  ok("remove_project", {{"id", claude}});

  auto db = state().lock_db();
  sqlite3_trace_v2(db->raw(), 0, nullptr, nullptr);
  ASSERT_GT(seen.size(), 20u) << "the session ran too few statements to say anything";
  for (const std::string& sql : seen) {
    if (whole_table_read(sql)) continue;
    const auto scans = full_scans(db->raw(), sql);
    EXPECT_TRUE(scans.empty()) << sql << "\n  reads a whole table: " << scans.front();
  }
}

}  // namespace
}  // namespace dm
