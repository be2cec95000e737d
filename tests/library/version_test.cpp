/*
 * Tests the version commands of the skill library: the positional line diff between two stored
 * versions, checkpoints and history order, restoring a version with a pre-restore backup, and how
 * failed restores are rolled back. The VersionCommands fixture creates skills through the
 * create_skill command and seeds version rows directly with library::insert_version. It reads rows
 * back in insertion order and runs raw SQL to install triggers that make writes fail. Each test
 * drives commands through ok and err, then checks both the reply and the versions table.
 */
#include <gtest/gtest.h>

#include "library/skill_rows.h"
#include "support/test_env.h"

namespace dm {
namespace {

class VersionCommands : public test::AppFixture {
 protected:
  // Sends a complete create_skill request with a fixed description, the claude platform, no
  // triggers and the tag "ops". The restore test later expects that tag to survive. Tests take the
  // new skill's id from the reply's "id".
  Json create(const std::string& name, const std::string& body) {
    return ok("create_skill", {{"name", name},
                               {"description", "What it does"},
                               {"body", body},
                               {"platforms", {"claude"}},
                               {"triggers", Json::array()},
                               {"tags", {"ops"}}});
  }
  // A version row written the way other writers store them, for setting up histories.
  std::string add_version(const std::string& skill_id, const std::string& content) {
    // The database guard lives only until this helper returns, so it is gone before the next
    // command runs.
    auto db = state().lock_db();
    // Every seeded row has version "1.0.0" and message "seeded", and the last test shows its
    // source is stored as user_edit. The returned id is what tests pass as v1, v2 or versionId.
    return library::insert_version(*db, skill_id, "1.0.0", content, "seeded");
  }
  // The defaulted == compares all four fields, so comparing vectors of Row checks a skill's whole
  // stored history.
  struct Row {
    std::string version, content, message, source;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> version_rows(const std::string& skill_id) {
    auto db = state().lock_db();
    // Ordering by rowid gives insertion order, oldest first, so back() is the newest row.
    // get_skill_history lists rows the other way round.
    auto stmt =
        db->prepare("SELECT version, content, message, source FROM versions WHERE skill_id = ?1 ORDER BY rowid");
    stmt.bind(1, skill_id);
    std::vector<Row> rows;
    while (stmt.step()) rows.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3)});
    return rows;
  }
  // Used to create and drop triggers that make later writes abort.
  void exec(const std::string& sql) {
    auto db = state().lock_db();
    db->execute_batch(sql);
  }
};

// Tests compare this list with an exact ordered list, so they check the order of the fields as
// well as which fields are present.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// Each expected hunk covers exactly one line at the same index in the old and new text, so a case
// gives only that index and the hunk's two lines.
struct DiffCase {
  const char* name;
  std::string old_text, new_text;
  uint32_t additions, deletions;
  std::vector<std::pair<uint32_t, std::vector<std::string>>> hunks;  // index, lines
};

TEST_F(VersionCommands, DiffIsPositionalLineByLine) {
  const std::string id = create("Diffed", "body")["id"];
  // Lines are compared by position with no alignment, and a missing line reads as empty text. A
  // differing position counts a deletion if the old line exists and an addition if the new one
  // does. For example, "A\nB" to "Z\nA\nB" differs at positions 0, 1 and 2, which gives three
  // additions but only two deletions, since old position 2 is missing. "\r\n" ends a line like
  // "\n", while a lone "\r" stays part of the line.
  const std::vector<DiffCase> cases = {
      {"identical", "A\nB\n", "A\nB\n", 0, 0, {}},
      {"line appended", "A\nB", "A\nB\nC", 1, 0, {{2, {"- ", "+ C"}}}},
      {"middle line removed", "A\nB\nC", "A\nC", 1, 2, {{1, {"- B", "+ C"}}, {2, {"- C", "+ "}}}},
      {"line inserted at the top shifts the rest",
       "A\nB",
       "Z\nA\nB",
       3,
       2,
       {{0, {"- A", "+ Z"}}, {1, {"- B", "+ A"}}, {2, {"- ", "+ B"}}}},
      {"CRLF against LF", "A\r\nB\r\n", "A\nB\n", 0, 0, {}},
      {"final newline starts no extra line", "A\n", "A", 0, 0, {}},
      // A missing line compares as empty text, so a dropped trailing blank line is no change.
      {"dropped trailing blank line", "A\n\n", "A", 0, 0, {}},
      {"lone carriage return is kept", "A\r", "A", 1, 1, {{0, {"- A\r", "+ A"}}}},
      {"from empty", "", "X\n", 1, 0, {{0, {"- ", "+ X"}}}},
      {"to empty", "X", "", 0, 1, {{0, {"- X", "+ "}}}},
      {"both empty", "", "", 0, 0, {}},
      {"blank line added between", "A\nB", "A\n\nB", 2, 1, {{1, {"- B", "+ "}}, {2, {"- ", "+ B"}}}},
  };
  // All cases seed two fresh versions on the same skill, so its history keeps growing. The diff
  // only looks at the two ids given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string v1 = add_version(id, c.old_text);
    const std::string v2 = add_version(id, c.new_text);
    const Json diff = ok("get_version_diff", {{"skillId", id}, {"v1", v1}, {"v2", v2}});
    // The reply holds exactly these three fields, in this order.
    EXPECT_EQ(keys_of(diff), (std::vector<std::string>{"additions", "deletions", "hunks"}));
    EXPECT_EQ(diff["additions"], c.additions);
    EXPECT_EQ(diff["deletions"], c.deletions);
    // Builds the hunks this case expects. Each spans one line, and old_start and new_start are
    // both the 0-based index.
    Json expected = Json::array();
    for (const auto& [index, lines] : c.hunks) {
      Json hunk = Json::object();
      hunk["old_start"] = index;
      hunk["old_lines"] = 1;
      hunk["new_start"] = index;
      hunk["new_lines"] = 1;
      hunk["lines"] = lines;
      expected.push_back(hunk);
    }
    EXPECT_EQ(diff["hunks"], expected);
    // Field order of a hunk, as the interface reads it.
    if (!diff["hunks"].empty()) {
      EXPECT_EQ(keys_of(diff["hunks"][0]),
                (std::vector<std::string>{"old_start", "old_lines", "new_start", "new_lines", "lines"}));
    }
  }
}

// A version id that belongs to another skill fails with the same no-rows text as an unknown id, so
// the version lookup is tied to the skill id.
TEST_F(VersionCommands, DiffRefusesVersionsOfAnotherSkillOrUnknownOnes) {
  const std::string a = create("A", "a")["id"];
  const std::string b = create("B", "b")["id"];
  const std::string va = add_version(a, "one");
  const std::string vb = add_version(b, "two");
  const std::string no_rows = "Database error: Query returned no rows";
  EXPECT_EQ(err("get_version_diff", {{"skillId", a}, {"v1", va}, {"v2", vb}}), no_rows);
  EXPECT_EQ(err("get_version_diff", {{"skillId", a}, {"v1", "missing"}, {"v2", va}}), no_rows);
  EXPECT_EQ(err("get_version_diff", {{"skillId", "missing"}, {"v1", va}, {"v2", va}}), no_rows);
  EXPECT_EQ(err("get_version_diff", {{"skillId", a}, {"v1", va}}),
            "invalid args `v2` for command `get_version_diff`: command get_version_diff missing required key v2");
}

TEST_F(VersionCommands, CheckpointsJoinTheHistoryNewestFirst) {
  const Json skill = create("Checkpointed", "first body");
  const std::string id = skill["id"];
  // Creating a skill writes no version row.
  EXPECT_EQ(ok("get_skill_history", {{"skillId", id}}), Json::array());

  const Json edited = ok("update_skill", {{"id", id}, {"updates", {{"body", "second body"}}}});
  // The checkpoint stores the skill's full file text, version "1.0.0" and the label as its
  // message.
  const Json checkpoint = ok("create_checkpoint", {{"skillId", id}, {"label", "Before refactor"}});
  EXPECT_EQ(keys_of(checkpoint),
            (std::vector<std::string>{"id", "skill_id", "version", "content", "message", "created_at"}));
  EXPECT_EQ(checkpoint["skill_id"], id);
  EXPECT_EQ(checkpoint["version"], "1.0.0");
  EXPECT_EQ(checkpoint["content"], edited["raw_content"]);
  EXPECT_EQ(checkpoint["message"], "Before refactor");

  // The first edit kept the created body before its auto-save.
  const Json history = ok("get_skill_history", {{"skillId", id}});
  // Three rows: "original" and "auto-saved" from the first edit, then the checkpoint.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0], checkpoint);
  EXPECT_EQ(history[1]["message"], "auto-saved");
  EXPECT_EQ(history[1]["content"], "second body");
  EXPECT_EQ(history[2]["message"], "original");
  EXPECT_EQ(history[2]["content"], "first body");
  // Index 1 in insertion order is the auto-saved row.
  EXPECT_EQ(version_rows(id)[1].source, "user_edit");

  // History of an unknown skill is an empty list, not an error. A checkpoint for one fails and
  // writes nothing, so the count stays 3.
  EXPECT_EQ(ok("get_skill_history", {{"skillId", "missing"}}), Json::array());
  EXPECT_EQ(err("create_checkpoint", {{"skillId", "missing"}, {"label", "x"}}), "Not found");
  auto db = state().lock_db();
  EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM versions"), 3);
}

TEST_F(VersionCommands, RestoreSetsTheBodyAndKeepsABackup) {
  const Json created = create("Restorable", "original body");
  const std::string id = created["id"];
  // History: an auto-saved bare body, then a checkpoint of the full file text.
  ok("update_skill", {{"id", id}, {"updates", {{"body", "edited body"}}}});
  // Right after the first edit, the newest history row is the auto-save, whose content is the bare
  // body "edited body".
  const std::string autosaved = ok("get_skill_history", {{"skillId", id}})[0]["id"];
  const Json checkpoint = ok("create_checkpoint", {{"skillId", id}, {"label", "cp"}});
  // After the checkpoint the record is renamed, bumped and edited again.
  const Json current = ok(
      "update_skill", {{"id", id}, {"updates", {{"name", "Renamed"}, {"version", "2.0.0"}, {"body", "third body"}}}});
  // Counted after the rename, bump and third edit, so the assertions below see only rows written
  // by restores.
  const size_t before = version_rows(id).size();

  // Restoring the checkpoint takes its body without the frontmatter; name and version stay.
  const Json restored = ok("restore_version", {{"skillId", id}, {"versionId", checkpoint["id"]}});
  EXPECT_EQ(restored["body"], "edited body");
  EXPECT_EQ(restored["name"], "Renamed");
  EXPECT_EQ(restored["version"], "2.0.0");
  EXPECT_EQ(restored["tags"], Json({"ops"}));
  EXPECT_EQ(restored["created_at"], current["created_at"]);
  EXPECT_NE(restored["raw_content"], checkpoint["content"]);
  EXPECT_NE(restored["raw_content"].get<std::string>().find("name: Renamed\n"), std::string::npos);
  // The stored skill equals the reply, so the restore was saved.
  EXPECT_EQ(ok("get_skill", {{"id", id}}), restored);

  // Exactly one new row: the backup of what was there before, no "auto-saved" snapshot.
  auto rows = version_rows(id);
  // The backup holds the text as it stood before the restore, under the current version 2.0.0.
  ASSERT_EQ(rows.size(), before + 1);
  EXPECT_EQ(rows.back(),
            (Row{"2.0.0", current["raw_content"].get<std::string>(), "pre-restore backup", "pre_restore_backup"}));
  const std::string backup = ok("get_skill_history", {{"skillId", id}})[0]["id"];

  // Restoring the backup brings back the body from before the first restore.
  EXPECT_EQ(ok("restore_version", {{"skillId", id}, {"versionId", backup}})["body"], "third body");

  // A bare body (an auto-save) is set as it is.
  EXPECT_EQ(ok("restore_version", {{"skillId", id}, {"versionId", autosaved}})["body"], "edited body");
  // Three restores wrote three backups.
  EXPECT_EQ(version_rows(id).size(), before + 3);
}

// The body a record was created with survives its first edit and comes back from History.
TEST_F(VersionCommands, FirstEditKeepsTheCreatedBodyRestorable) {
  const std::string id = create("Kept", "as created")["id"];
  // Only the first edit writes an "original" row. The second edit adds one more auto-save, giving
  // three rows.
  ok("update_skill", {{"id", id}, {"updates", {{"body", "rewritten"}}}});
  ok("update_skill", {{"id", id}, {"updates", {{"body", "rewritten again"}}}});
  const Json history = ok("get_skill_history", {{"skillId", id}});
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history.back()["content"], "as created");
  EXPECT_EQ(ok("restore_version", {{"skillId", id}, {"versionId", history.back()["id"]}})["body"], "as created");
}

TEST_F(VersionCommands, RestoredBodyKeepsRulesThatAreNotFrontmatter) {
  const std::string id = create("Rules", "x")["id"];
  // A block is stripped only when "---" opens the text. In that case the body is also trimmed, as
  // in "  Body text  \n", which becomes "Body text". Without such a block the text is kept
  // exactly, including a trailing newline.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Two horizontal rules inside a body are not a frontmatter block.
      {"Intro\n---\nMiddle\n---\nEnd", "Intro\n---\nMiddle\n---\nEnd"},
      {"| a | b |\n|---|---|\n| 1 | 2 |\n", "| a | b |\n|---|---|\n| 1 | 2 |\n"},
      // A real block at the top is removed, with the white space around the body.
      {"---\nname: x\n---\n\n  Body text  \n", "Body text"},
  };
  for (const auto& [content, body] : cases) {
    // Each case seeds a new version and restores it, which also writes a backup row.
    const std::string v = add_version(id, content);
    EXPECT_EQ(ok("restore_version", {{"skillId", id}, {"versionId", v}})["body"], body) << content;
  }
}

TEST_F(VersionCommands, RestoreOfUnknownOrForeignVersionsChangesNothing) {
  const Json a = create("A", "a body");
  const std::string b = create("B", "b body")["id"];
  const std::string vb = add_version(b, "b's version");
  const std::string no_rows = "Database error: Query returned no rows";
  EXPECT_EQ(err("restore_version", {{"skillId", a["id"]}, {"versionId", vb}}), no_rows);
  EXPECT_EQ(err("restore_version", {{"skillId", a["id"]}, {"versionId", "missing"}}), no_rows);
  EXPECT_EQ(err("restore_version", {{"skillId", "missing"}, {"versionId", vb}}), no_rows);
  EXPECT_EQ(ok("get_skill", {{"id", a["id"]}}), a);
  // The lookup fails before any backup is written, so no row appears for skill A.
  EXPECT_TRUE(version_rows(a["id"]).empty());
}

TEST_F(VersionCommands, FailedBackupFailsTheRestoreAndChangesNothing) {
  const std::string id = create("Guarded", "current body")["id"];
  const std::string v = add_version(id, "older body");
  const Json before = ok("get_skill", {{"id", id}});
  const auto rows_before = version_rows(id);
  // The trigger fires only for rows with source pre_restore_backup, so the seeded row above is not
  // affected.
  exec(
      "CREATE TRIGGER refuse_backup BEFORE INSERT ON versions WHEN new.source = 'pre_restore_backup' "
      "BEGIN SELECT RAISE(ABORT, 'backup refused'); END;");

  test::LogCapture logs("warn");
  // The trigger's message comes back with a "Database error: " prefix. The backup is written
  // before the body is changed, so its failure stops the restore and leaves the skill unchanged.
  EXPECT_EQ(err("restore_version", {{"skillId", id}, {"versionId", v}}), "Database error: backup refused");
  EXPECT_TRUE(logs.contains("pre-restore backup failed for skill " + id + ": Database error: backup refused"));
  EXPECT_EQ(ok("get_skill", {{"id", id}}), before);
  EXPECT_EQ(version_rows(id), rows_before);

  // Once the backup can be written the same restore goes through.
  exec("DROP TRIGGER refuse_backup;");
  EXPECT_EQ(ok("restore_version", {{"skillId", id}, {"versionId", v}})["body"], "older body");
}

TEST_F(VersionCommands, FailedBodyUpdateTakesTheBackupWithIt) {
  const std::string id = create("Locked", "current body")["id"];
  const std::string v = add_version(id, "older body");
  const Json before = ok("get_skill", {{"id", id}});
  // Any update of a skill row aborts, so the restore fails after its backup insert.
  exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON skills BEGIN SELECT RAISE(ABORT, 'update refused'); END;");

  EXPECT_EQ(err("restore_version", {{"skillId", id}, {"versionId", v}}), "Database error: update refused");
  EXPECT_EQ(ok("get_skill", {{"id", id}}), before);
  // Only the seeded row remains, so the backup insert was undone together with the failed update.
  EXPECT_EQ(version_rows(id), (std::vector<Row>{{"1.0.0", "older body", "seeded", "user_edit"}}));
}

}  // namespace
}  // namespace dm
