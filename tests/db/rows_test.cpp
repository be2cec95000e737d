#include <gtest/gtest.h>

#include <functional>

#include "deploy/deploy_rows.h"
#include "drift/drift_rows.h"
#include "github/pending_rows.h"
#include "library/skill_rows.h"
#include "main/setup.h"
#include "projects/project_rows.h"
#include "support/test_env.h"

namespace dm {
namespace {

class Rows : public ::testing::Test {
 protected:
  db::Connection& c() { return *guard_; }

  test::TempDir dir_;
  std::shared_ptr<AppState> state_ = open_app_state(dir_.path());
  Locked<db::Connection>::Guard guard_ = state_->lock_db();
};

TEST_F(Rows, InsertSkillStoresCompactListsAndEqualTimes) {
  const library::Skill s = library::insert_skill(c(), {.name = "n",
                                                       .description = "d",
                                                       .body = "b",
                                                       .triggers = {"a", "b"},
                                                       .tags = {"t"},
                                                       .author = "user",
                                                       .license = "MIT",
                                                       .artifact_type = "skill"});
  auto stmt =
      c().prepare("SELECT triggers, depends, file_path, created_at, updated_at, platforms FROM skills WHERE id = ?1");
  stmt.bind(1, s.id);
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.text(0), "[\"a\",\"b\"]");
  EXPECT_EQ(stmt.text(1), "[]");
  EXPECT_TRUE(stmt.is_null(2));
  EXPECT_EQ(stmt.text(3), stmt.text(4));
  EXPECT_EQ(stmt.text(5), "[]");
  EXPECT_EQ(s.raw_content.find("version: 1.0.0"), s.raw_content.find("version:"));
}

TEST_F(Rows, MalformedStoredValuesReadLeniently) {
  test::LogCapture logs("warn");
  c().execute_batch(
      "INSERT INTO skills (id, name, description, version, triggers, platforms, depends, tags, author, license, body, "
      "raw_content, created_at, updated_at, artifact_type) VALUES ('x', 'n', 'd', '1', '[1,2]', '{}', '[]', 'plain "
      "words', 'u', 'MIT', 'b', 'r', 'yesterday', '2026-01-01T00:00:00Z', 'agent');");
  const library::Skill s = library::get_skill_by_id(c(), "x");
  EXPECT_TRUE(s.tags.empty());
  EXPECT_TRUE(s.triggers.empty());
  EXPECT_TRUE(s.platforms.empty());
  EXPECT_EQ(s.created_at, UtcTime::min());
  EXPECT_EQ(format_rfc3339(s.updated_at), "2026-01-01T00:00:00+00:00");
  EXPECT_TRUE(logs.contains("[db] malformed timestamp in skills.created_at: yesterday — using MIN_UTC sentinel"));
  EXPECT_EQ(library::list_skill_metas(c()).size(), 1u);
}

TEST_F(Rows, NullArtifactTypeReadsAsSkillAndNullTextFailsTheRead) {
  // A table of the oldest shape, where artifact_type could be NULL.
  c().execute_batch(
      "CREATE TEMP TABLE skills (id TEXT, name TEXT, description TEXT, version TEXT, triggers TEXT, platforms TEXT, "
      "depends TEXT, tags TEXT, author TEXT, license TEXT, source_url TEXT, body TEXT, raw_content TEXT, file_path "
      "TEXT, created_at TEXT, updated_at TEXT, artifact_type TEXT);"
      "INSERT INTO temp.skills VALUES ('old', 'n', 'd', '1', '[]', '[]', '[]', '[]', 'u', 'MIT', NULL, 'b', 'r', NULL, "
      "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', NULL);"
      "INSERT INTO temp.skills VALUES ('bad', NULL, 'd', '1', '[]', '[]', '[]', '[]', 'u', 'MIT', NULL, 'b', 'r', "
      "NULL, "
      "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', NULL);");
  EXPECT_EQ(library::get_skill_by_id(c(), "old").artifact_type, "skill");
  try {
    library::get_skill_by_id(c(), "bad");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), DbError::Kind::SqliteError);
  }
  EXPECT_THROW(library::list_skill_metas(c()), DbError);
}

// A lookup asked a question answers "none" for a missing row; a table it cannot read is an
// error, never the same "none". The broken table is a TEMP table of the same name shadowing
// the real one without the columns the lookup selects.
TEST_F(Rows, LookupsAnswerNoneForAMissingRowAndThrowForABrokenTable) {
  struct Lookup {
    const char* table;
    std::function<bool()> found;
  };
  const Lookup lookups[] = {
      {"skills", [&] { return library::find_skill_by_id(c(), "none").has_value(); }},
      {"skills", [&] { return library::find_skill_id_by_name(c(), "none").has_value(); }},
      {"skills", [&] { return library::find_skill_id_by_file_path(c(), "/none").has_value(); }},
      {"projects", [&] { return deploy::find_project_id_by_path(c(), "/none").has_value(); }},
      {"inventory_items", [&] { return projects::find_inventory_item(c(), "none").has_value(); }},
      {"inventory_items", [&] { return drift::find_tracked_item(c(), "none").has_value(); }},
      {"drift_events", [&] { return drift::find_drift_event(c(), "none").has_value(); }},
      {"pending_updates", [&] { return github::get_pending_update(c(), "none").has_value(); }},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.table);
    EXPECT_FALSE(l.found());
    c().execute_batch(std::string("CREATE TEMP TABLE ") + l.table + " (unrelated TEXT);");
    try {
      l.found();
      ADD_FAILURE() << "a table without the selected columns answered";
    } catch (const DbError& e) {
      EXPECT_EQ(e.kind(), DbError::Kind::SqliteError);
    }
    c().execute_batch(std::string("DROP TABLE temp.") + l.table + ";");
    EXPECT_FALSE(l.found());
  }
}

TEST_F(Rows, UpdateRerendersAndLookupsAreExact) {
  const library::Skill s = library::insert_skill(
      c(),
      {.name = "Exact", .description = "d", .body = "b", .author = "user", .license = "MIT", .artifact_type = "skill"});
  library::SkillUpdate u;
  u.version = "2.3.4";
  const library::Skill updated = library::update_skill_record(c(), s.id, u);
  EXPECT_NE(updated.raw_content.find("version: 2.3.4\n"), std::string::npos);
  EXPECT_GE(updated.updated_at, s.updated_at);
  EXPECT_EQ(updated.created_at, s.created_at);
  EXPECT_TRUE(library::find_skill_id_by_name(c(), "Exact"));
  EXPECT_FALSE(library::find_skill_id_by_name(c(), "exact"));
  EXPECT_FALSE(library::find_skill_id_by_file_path(c(), "/nowhere"));
  EXPECT_THROW(library::update_skill_record(c(), "missing", u), DbError);
}

TEST_F(Rows, VersionsBelongToTheirSkill) {
  const library::Skill a = library::insert_skill(
      c(),
      {.name = "a", .description = "d", .body = "b", .author = "user", .license = "MIT", .artifact_type = "skill"});
  const library::Skill b = library::insert_skill(
      c(),
      {.name = "b", .description = "d", .body = "b", .author = "user", .license = "MIT", .artifact_type = "skill"});
  const std::string v = library::insert_version(c(), a.id, "1.0.0", "content", "msg");
  EXPECT_EQ(library::get_version(c(), v, a.id).content, "content");
  try {
    library::get_version(c(), v, b.id);
    FAIL();
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "Database error: Query returned no rows");
  }
  const std::string backup = library::insert_version_with_source(c(), a.id, "1.0.0", "c", "m", "pre_restore_backup");
  auto stmt = c().prepare("SELECT source FROM versions WHERE id = ?1");
  stmt.bind(1, v);
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.text(0), "user_edit");
  auto stmt2 = c().prepare("SELECT source FROM versions WHERE id = ?1");
  stmt2.bind(1, backup);
  ASSERT_TRUE(stmt2.step());
  EXPECT_EQ(stmt2.text(0), "pre_restore_backup");
}

TEST_F(Rows, ProjectsNewestFirstWithAssignments) {
  c().execute_batch(
      "INSERT INTO projects VALUES ('old', 'Old', '/old', 'claude', '2026-01-01T00:00:00+00:00');"
      "INSERT INTO projects VALUES ('new', 'New', '/new', 'cursor', '2026-02-01T00:00:00+00:00');"
      "INSERT INTO skills (id, name, description, version, triggers, platforms, depends, tags, author, license, body, "
      "raw_content, created_at, updated_at) VALUES ('s', 'n', 'd', '1', '[]', '[]', '[]', '[]', 'u', 'MIT', 'b', 'r', "
      "'t', 't');"
      "INSERT INTO project_skills VALUES ('old', 's', '1.0.0', 1);");
  const auto projects = deploy::list_projects_with_skills(c());
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0].id, "new");
  EXPECT_TRUE(projects[0].skills.empty());
  ASSERT_EQ(projects[1].skills.size(), 1u);
  EXPECT_TRUE(projects[1].skills[0].pinned);
  EXPECT_EQ(deploy::get_project_with_skills(c(), "old").name, "Old");
  EXPECT_THROW(deploy::get_project_with_skills(c(), "nope"), DbError);
  const auto for_skill = deploy::list_projects_for_skill(c(), "s");
  ASSERT_EQ(for_skill.size(), 1u);
  EXPECT_EQ(for_skill[0].first.id, "old");
  EXPECT_TRUE(for_skill[0].second);
}

TEST_F(Rows, DeploymentsMatchThePathExactly) {
  c().execute_batch(
      "INSERT INTO skills (id, name, description, version, triggers, platforms, depends, tags, author, license, body, "
      "raw_content, created_at, updated_at) VALUES ('s', 'n', 'd', '1', '[]', '[]', '[]', '[]', 'u', 'MIT', 'b', 'r', "
      "'t', 't');");
  deploy::insert_deployment_log(c(), {.skill_id = "s",
                                      .skill_name = "n",
                                      .project_path = "/p",
                                      .project_name = "P",
                                      .platform = "claude",
                                      .version = "1.0.0",
                                      .action = "deploy"});
  EXPECT_EQ(deploy::list_deployments_for_project_path(c(), "/p").size(), 1u);
  EXPECT_TRUE(deploy::list_deployments_for_project_path(c(), "/p/").empty());
}

TEST_F(Rows, PortfolioAndTodoOrdering) {
  c().execute_batch(
      "INSERT INTO v2_projects (id, name, path, last_scanned, created_at) VALUES ('a', 'A', '/a', '2026-01-01', 'c');"
      "INSERT INTO v2_projects (id, name, path, health_score, last_scanned, created_at) VALUES ('b', 'B', '/b', 80, "
      "'2026-02-01', 'c');"
      "INSERT INTO project_todos VALUES ('done5', 'a', 't', 1, 5, '2026-01-03', 'u');"
      "INSERT INTO project_todos VALUES ('open0', 'a', 't', 0, 0, '2026-01-01', 'u');"
      "INSERT INTO project_todos VALUES ('open2', 'a', 't', 0, 2, '2026-01-01', 'u');"
      "INSERT INTO project_todos VALUES ('open2new', 'a', 't', 0, 2, '2026-01-02', 'u');");
  const auto projects = projects::list_portfolio_project_rows(c());
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0].id, "b");
  EXPECT_EQ(projects[0].health_score, 80);
  EXPECT_FALSE(projects[1].health_score);
  std::vector<std::string> order;
  for (const auto& t : projects::list_project_todos(c(), "a")) order.push_back(t.id);
  EXPECT_EQ(order, (std::vector<std::string>{"open2new", "open2", "open0", "done5"}));

  c().execute_batch("UPDATE v2_projects SET total_artifacts = 3000000000 WHERE id = 'a'");
  EXPECT_THROW(projects::list_portfolio_project_rows(c()), DbError);
}

TEST_F(Rows, InventoryAndDriftEvents) {
  c().execute_batch(
      "INSERT INTO inventory_items (id, project_id, provider, artifact_type, rel_path, abs_path, content_hash, "
      "size_bytes, last_seen_at, added_at) VALUES ('i', 'p', 'claude', 'skill', 'b.md', '/p/b.md', 'h', 5, 'old', "
      "'added');");
  projects::update_inventory_snapshot(c(), "i", "h2", 7, std::string("text"), false);
  const projects::InventoryItem item = projects::get_inventory_item(c(), "i");
  EXPECT_EQ(item.content_hash, "h2");
  EXPECT_EQ(item.size_bytes, 7);
  EXPECT_NE(item.last_seen_at, "old");
  EXPECT_EQ(item.added_at, "added");
  EXPECT_EQ(item.content_text, "text");
  EXPECT_TRUE(item.included);
  EXPECT_THROW(projects::get_inventory_item(c(), "missing"), DbError);

  const drift::DriftEvent open = drift::insert_drift_event(c(), {.inventory_item_id = "i",
                                                                 .project_id = "p",
                                                                 .rel_path = "b.md",
                                                                 .kind = "modified",
                                                                 .prev_hash = "h",
                                                                 .new_hash = "h2"});
  const drift::DriftEvent closed = drift::insert_drift_event(
      c(), {.inventory_item_id = "i", .project_id = "p", .rel_path = "b.md", .kind = "deleted", .prev_hash = "h"});
  c().prepare("UPDATE drift_events SET resolved_at = 'now', resolution = 'keep_current' WHERE id = ?1")
      .bind(1, closed.id)
      .execute();
  EXPECT_FALSE(drift::get_drift_event(c(), open.id).resolved_at);
  EXPECT_FALSE(drift::get_drift_event(c(), open.id).resolution);
  const std::optional<std::string> project = "p";
  for (const auto& e : drift::list_drift_events(c(), project, true)) EXPECT_FALSE(e.resolved_at);
  EXPECT_EQ(drift::list_drift_events(c(), project, true).size(), 1u);
  EXPECT_EQ(drift::list_drift_events(c(), project, false).size(), 2u);
  EXPECT_EQ(drift::list_drift_events(c(), std::nullopt, true).size(), 1u);
  EXPECT_TRUE(drift::list_drift_events(c(), std::string("other"), false).empty());
}

}  // namespace
}  // namespace dm

namespace dm {
namespace {

TEST(JsonList, DecodesStringArraysOnly) {
  using V = std::vector<std::string>;
  const struct {
    const char* text;
    V expected;
  } cases[] = {
      {"[]", {}},
      {" [ \"a\" , \"b\" ] ", {"a", "b"}},
      {R"(["q\"uote","back\\slash","tab\t","\u00e9\ud83d\ude80","sl\/ash"])",
       {"q\"uote", "back\\slash", "tab\t", "\xC3\xA9\xF0\x9F\x9A\x80", "sl/ash"}},
      {"[\"caf\xC3\xA9\"]", {"caf\xC3\xA9"}},
      {"plain words", {}},
      {"{}", {}},
      {"[1,2]", {}},
      {"[\"a\",2]", {}},
      {"[\"a\",]", {}},
      {"[\"a\"] trailing", {}},
      {"[\"unterminated]", {}},
      {"[\"\\ud800\"]", {}},
      {"[\"bad\\x\"]", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(library::json_list_or_empty(c.text), c.expected) << c.text;
  const V round = {"a\"b", "\n", "\xF0\x9F\x9A\x80"};
  EXPECT_EQ(library::json_list_or_empty(library::json_list_text(round)), round);
}

}  // namespace
}  // namespace dm
