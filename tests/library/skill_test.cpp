/*
 * Tests the skill library commands end to end through the app fixture: create, get, list, update
 * and delete, plus the size limits on record fields. Skills are made with create_skill and then
 * read back or changed by id. Direct SQL on the versions, scan and log tables checks what each
 * command wrote or removed. The version tests rest on update_skill storing snapshots only when the
 * body really changes.
 */
#include <gtest/gtest.h>

#include "support/test_env.h"

namespace dm {
namespace {

class LibraryCommands : public test::AppFixture {
 protected:
  // Starts from a full, valid argument set and lets extra override or add keys, so each test
  // states only what differs.
  Json create(const std::string& name, Json extra = Json::object()) {
    Json args = {{"name", name},           {"description", "A description"},
                 {"body", "# Body"},       {"platforms", {"claude"}},
                 {"triggers", {"deploy"}}, {"tags", {"ops"}}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return ok("create_skill", args);
  }
  // Counts version snapshots for one skill straight from the versions table.
  int64_t version_count(const std::string& id) {
    auto db = state().lock_db();
    auto stmt = db->prepare("SELECT COUNT(*) FROM versions WHERE skill_id = ?1");
    stmt.bind(1, id);
    stmt.step();
    return stmt.int64(0);
  }
};

// create_skill returns every field in a fixed order and fills in defaults for those not passed:
// version 1.0.0, author user, license MIT, no depends and no file path. raw_content is the
// rendered markdown, so the defaults appear in it as well.
TEST_F(LibraryCommands, CreateFillsDefaultsInFieldOrder) {
  const Json s = create("Deploy");
  std::vector<std::string> keys;
  for (auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "version", "triggers", "platforms", "depends",
                                            "tags", "author", "license", "source_url", "body", "raw_content",
                                            "file_path", "created_at", "updated_at", "artifact_type"}));
  EXPECT_EQ(s["version"], "1.0.0");
  EXPECT_EQ(s["author"], "user");
  EXPECT_EQ(s["license"], "MIT");
  EXPECT_EQ(s["depends"], Json::array());
  EXPECT_EQ(s["artifact_type"], "skill");
  EXPECT_TRUE(s["file_path"].is_null());
  EXPECT_NE(s["raw_content"].get<std::string>().find("version: 1.0.0\n"), std::string::npos);
  EXPECT_NE(s["raw_content"].get<std::string>().find("author: user\nlicense: MIT\n"), std::string::npos);
  // get_skill must return exactly what create returned.
  EXPECT_EQ(ok("get_skill", {{"id", s["id"]}}), s);

  EXPECT_EQ(create("Kinded", {{"artifactType", "Agent"}})["artifact_type"], "Agent");
  // A null artifactType counts as absent and takes the default, while a string is kept as given,
  // case included.
  EXPECT_EQ(create("Nulled", {{"artifactType", nullptr}})["artifact_type"], "skill");
}

TEST_F(LibraryCommands, ListsNewestFirstAndByExactKind) {
  create("first");
  create("second", {{"artifactType", "prompt"}});
  const Json all = ok("list_skills");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["name"], "second");
  // The list form has 11 fields and leaves out the body. The newest skill comes first.
  EXPECT_EQ(all[0].size(), 11u);
  EXPECT_FALSE(all[0].contains("body"));
  EXPECT_EQ(ok("list_skills_by_type", {{"artifactType", "prompt"}}).size(), 1u);
  // The kind must match exactly, so a kind with no skills gives an empty list rather than an
  // error.
  EXPECT_TRUE(ok("list_skills_by_type", {{"artifactType", "command"}}).empty());
}

TEST_F(LibraryCommands, UpdateSnapshotsOnlyRealBodyEdits) {
  const Json s = create("Versioned");
  const std::string id = s["id"];

  const Json tagged = ok("update_skill", {{"id", id}, {"updates", {{"tags", {"a", "b"}}}}});
  EXPECT_EQ(tagged["tags"], Json({"a", "b"}));
  EXPECT_EQ(tagged["name"], "Versioned");
  // Changing only tags rewrites raw_content but stores no version, because snapshots follow the
  // body alone.
  EXPECT_NE(tagged["raw_content"], s["raw_content"]);
  EXPECT_EQ(version_count(id), 0);

  ok("update_skill", {{"id", id}, {"updates", {{"body", "# Body"}}}});
  // Setting the body to the value it already has stores no version either.
  EXPECT_EQ(version_count(id), 0);

  // The first real edit keeps the body the record was created with, then the new one.
  const Json edited = ok("update_skill", {{"id", id}, {"updates", {{"body", "new body"}}}});
  EXPECT_EQ(edited["body"], "new body");
  const auto versions = [&] {
    std::vector<std::string> out;
    auto db = state().lock_db();
    auto stmt = db->prepare("SELECT content, message, source FROM versions WHERE skill_id = ?1 ORDER BY created_at");
    stmt.bind(1, id);
    while (stmt.step()) out.push_back(stmt.text(0) + "|" + stmt.text(1) + "|" + stmt.text(2));
    return out;
  };
  // The first real change stores two rows: the created body marked original, then the new body
  // marked auto-saved, both with source user_edit.
  EXPECT_EQ(versions(), (std::vector<std::string>{"# Body|original|user_edit", "new body|auto-saved|user_edit"}));
  ok("update_skill", {{"id", id}, {"updates", {{"body", "new body"}}}});
  // Repeating the same body leaves the count at two.
  EXPECT_EQ(version_count(id), 2);
  // Later edits add one auto-saved version each; the original is kept only once.
  ok("update_skill", {{"id", id}, {"updates", {{"body", "third body"}}}});
  EXPECT_EQ(versions(), (std::vector<std::string>{"# Body|original|user_edit", "new body|auto-saved|user_edit",
                                                  "third body|auto-saved|user_edit"}));

  // An unknown id fails with Not found for both update and get.
  EXPECT_EQ(err("update_skill", {{"id", "missing"}, {"updates", {{"body", "x"}}}}), "Not found");
  EXPECT_EQ(err("get_skill", {{"id", "missing"}}), "Not found");
}

TEST_F(LibraryCommands, DeleteRemovesDependentRowsOrNothing) {
  const Json s = create("Doomed");
  const std::string id = s["id"];
  ok("update_skill", {{"id", id}, {"updates", {{"body", "edited"}}}});
  {
    auto db = state().lock_db();
    // Seeds one row in every table that refers to the skill, plus a project row that does not
    // depend on it.
    db->execute_batch(
        "INSERT INTO projects VALUES ('p', 'P', '/p', 'claude', '2026-01-01T00:00:00Z');"
        "INSERT INTO project_skills VALUES ('p', '" +
        id +
        "', '1.0.0', 0);"
        "INSERT INTO sync_log VALUES ('l', 'p', '" +
        id +
        "', 1, 'ok', 't');"
        "INSERT INTO security_scans VALUES ('sc', '" +
        id +
        "', 't', 'low', '[]');"
        "INSERT INTO deployment_log (id, skill_id, skill_name, project_path, project_name, platform, version, action, "
        "created_at) VALUES ('d', '" +
        id +
        "', 'Doomed', '/p', 'P', 'claude', '1', 'deploy', 't');"
        "INSERT INTO pending_updates (id, skill_id, detected_at, upstream_blob_sha, upstream_raw_content) VALUES ('u', "
        "'" +
        id + "', 't', 's', 'r');");
  }
  // An unknown id returns false rather than an error, and a real delete returns true.
  EXPECT_EQ(ok("delete_skill", {{"id", "unknown"}}), false);
  EXPECT_EQ(ok("delete_skill", {{"id", id}}), true);
  EXPECT_TRUE(ok("list_skills").empty());
  auto db = state().lock_db();
  for (const char* table :
       {"versions", "project_skills", "sync_log", "security_scans", "deployment_log", "pending_updates"})
    EXPECT_EQ(db->query_int64(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  // Every row that refers to the skill is gone, while the project itself stays. The full-text
  // index no longer finds the name.
  EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM projects"), 1);
  EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM skills_fts WHERE skills_fts MATCH 'Doomed'"), 0);
}

// The limits are inclusive: a 1024-byte name, a 64 KiB description, and 256 triggers and 256 tags
// of 1024 bytes each are all accepted. One byte or one item more fails. Each bad value is tried on
// both create and update with the same message.
TEST_F(LibraryCommands, RecordValuesAreBounded) {
  const std::string kb(1024, 'n'), over(1025, 'n');
  const Json at_limit = create(kb, {{"description", std::string(64 * 1024, 'd')},
                                    {"triggers", std::vector<std::string>(256, kb)},
                                    {"tags", std::vector<std::string>(256, kb)}});
  const std::string id = at_limit["id"];
  Json args = {{"name", "x"},
               {"description", ""},
               {"body", ""},
               {"platforms", Json::array()},
               {"triggers", Json::array()},
               {"tags", Json::array()}};
  struct Case {
    const char* key;
    Json value;
    std::string text;
  } cases[] = {
      {"name", over, "name is too long: 1025 bytes (at most 1024)"},
      {"description", std::string(64 * 1024 + 1, 'd'), "description is too long: 65537 bytes (at most 65536)"},
      {"triggers", Json::array({"ok", over}), "trigger is too long: 1025 bytes (at most 1024)"},
      {"tags", Json::array({over}), "tag is too long: 1025 bytes (at most 1024)"},
      {"triggers", std::vector<std::string>(257, "t"), "too many triggers: 257 (at most 256)"},
      {"tags", std::vector<std::string>(257, "t"), "too many tags: 257 (at most 256)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Json a = args;
    a[c.key] = c.value;
    EXPECT_EQ(err("create_skill", a), c.text);
    EXPECT_EQ(err("update_skill", {{"id", id}, {"updates", {{c.key, c.value}}}}), c.text);
  }
  // Only the one good record exists, and it keeps its name, so a rejected create or update leaves
  // nothing behind.
  EXPECT_EQ(ok("list_skills").size(), 1u);
  EXPECT_EQ(ok("get_skill", {{"id", id}})["name"], kb);
}

TEST_F(LibraryCommands, LenientReadsInLists) {
  create("Tagged");
  {
    auto db = state().lock_db();
    // Corrupts the tags column of every row so it no longer holds JSON.
    db->execute_batch("UPDATE skills SET tags = 'not json'");
  }
  const Json all = ok("list_skills");
  ASSERT_EQ(all.size(), 1u);
  // The bad column reads as an empty array instead of failing the whole list.
  EXPECT_EQ(all[0]["tags"], Json::array());
}

}  // namespace
}  // namespace dm
