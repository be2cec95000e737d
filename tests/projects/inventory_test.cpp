/*
 * Tests the inventory commands that turn a provider scan result into stored rows:
 * upsert_inventory_from_scan, list_inventory, set_inventory_inclusion and
 * remove_project_inventory. They run through the fixture's ok and err command helpers against the
 * web project the fixture builds. Each test starts from SetUp, which registers that project and
 * keeps its id. Most tests then scan the tree with scan_web, sometimes edit the scan JSON to add
 * forged, outside or vanished artifacts, and upsert it. Results are read back from the command's
 * reply, from list_inventory, or from raw SQL counts under the database lock; the last test calls
 * the relative-path helper directly.
 */
#include "projects/inventory.h"

#include <gtest/gtest.h>

#include "drift/drift_rows.h"
#include "projects/project_fixture.h"
#include "projects/project_rows.h"
#include "support/test_env.h"
#include "util/sha256.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Binds every helper to the one project registered in SetUp; tests that need another project id
// call ok with it directly.
class Inventory : public test::WebProjectFixture {
 protected:
  void SetUp() override {
    WebProjectFixture::SetUp();
    // The returned id is what every helper sends as projectId, so this must follow the base SetUp
    // that creates the web tree.
    project_id_ = save_web("web");
  }

  Json scan() { return scan_web(); }
  // Returns the items as the command reports them, in scan order, where one row can appear twice
  // when two providers report the same path.
  Json upsert(const Json& scan_result) {
    return ok("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", scan_result}});
  }
  Json list() { return ok("list_inventory", {{"projectId", project_id_}}); }
  // Linear search returning a pointer into items, valid only while that Json lives; gives the
  // first match, or nullptr when no item has that rel_path.
  const Json* by_rel(const Json& items, const std::string& rel) {
    for (const auto& item : items)
      if (item["rel_path"] == rel) return &item;
    return nullptr;
  }
  // The lock guard lives only for this query and is released on return, so callers must not hold
  // the lock already.
  int64_t count(const std::string& sql) {
    auto db = state().lock_db();
    return db->query_int64(sql);
  }

  std::string project_id_;
};

TEST_F(Inventory, UpsertStoresTheScanInOrderWithSnapshots) {
  const Json items = upsert(scan());
  // Twelve artifacts; AGENTS.md is found for codex and for opencode, one row per path.
  ASSERT_EQ(items.size(), 12u);
  // The table holds one row fewer than the reply because both AGENTS.md entries land on the same
  // row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_items"), 11);
  std::vector<std::string> order;
  for (const auto& item : items)
    order.push_back(item["provider"].get<std::string>() + ":" + item["rel_path"].get<std::string>());
  // The expected order groups entries by provider, unlike list_inventory's order by path checked
  // further down.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "claude:.claude/.credentials.json", "claude:.claude/commands/deploy.md",
                       "claude:.claude/commands/run-command.md", "claude:.claude/skills/pdf/SKILL.md",
                       "claude:CLAUDE.md", "cursor:.cursor/rules/rules-style.mdc",
                       "copilot:.github/copilot-instructions.md", "copilot:.github/workflows/ci.yml", "codex:AGENTS.md",
                       "gemini:GEMINI.md", "opencode:AGENTS.md", "windsurf:.windsurf/rules/rules.md"}));
  // Indexes 8 and 10 are codex:AGENTS.md and opencode:AGENTS.md; equal ids show the second entry
  // reused the first one's row.
  EXPECT_EQ(items[8]["id"], items[10]["id"]);

  const Json& claude_md = items[4];
  std::vector<std::string> keys;
  for (const auto& [k, v] : claude_md.items()) keys.push_back(k);
  // Key order is part of the reply's shape; any reordering of the serialized fields fails this
  // comparison.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "project_id", "provider", "artifact_type", "rel_path", "abs_path",
                                            "included", "content_hash", "size_bytes", "last_seen_at", "added_at",
                                            "content_text", "content_too_large"}));
  EXPECT_EQ(claude_md["project_id"], project_id_);
  EXPECT_EQ(claude_md["artifact_type"], "rule");
  EXPECT_EQ(claude_md["abs_path"], (web_ / "CLAUDE.md").string());
  EXPECT_EQ(claude_md["included"], true);
  EXPECT_EQ(claude_md["content_hash"], sha256_hex("# Web\n\nUse pnpm.\n"));
  // 17 is the byte length of the text: 5 for "# Web", 1 + 1 newlines, 9 for "Use pnpm." and 1
  // final newline.
  EXPECT_EQ(claude_md["size_bytes"], 17);
  EXPECT_EQ(claude_md["content_text"], "# Web\n\nUse pnpm.\n");
  EXPECT_EQ(claude_md["content_too_large"], false);
  // On first insert both timestamps come from the same moment.
  EXPECT_EQ(claude_md["added_at"], claude_md["last_seen_at"]);

  // The list is ordered by relative path and agrees with what was returned.
  const Json listed = list();
  // Eleven rows against twelve returned items, since the shared AGENTS.md row is listed once.
  ASSERT_EQ(listed.size(), 11u);
  EXPECT_EQ(listed[0]["rel_path"], ".claude/.credentials.json");
  EXPECT_EQ(listed[10]["rel_path"], "GEMINI.md");
  EXPECT_EQ(*by_rel(listed, "CLAUDE.md"), claude_md);
  // The shared row reports opencode, the later of its two scan entries.
  EXPECT_EQ(by_rel(listed, "AGENTS.md")->at("provider"), "opencode");
}

TEST_F(Inventory, CredentialFilesAreHashedButNeverStoredAsText) {
  upsert(scan());
  const Json stored = list();
  const Json* credentials = by_rel(stored, ".claude/.credentials.json");
  ASSERT_NE(credentials, nullptr);
  // Hash and size are taken from the real bytes even though no text is kept.
  EXPECT_EQ(credentials->at("content_hash"), sha256_hex(R"({"token":"sk-secret"})"));
  EXPECT_EQ(credentials->at("size_bytes"), 21);
  EXPECT_TRUE(credentials->at("content_text").is_null());
  // Queries the stored column itself, so the check does not depend on how list_inventory
  // serializes rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_items WHERE content_text LIKE '%sk-secret%'"), 0);

  // Also when the interface hands back a scan result carrying the text under another name.
  write_file(web_ / ".claude" / ".env", "API_KEY=sk-live-123\n");
  Json forged = scan();
  // Appends a hand-made artifact to the first provider, assumed to be claude, with its text in a
  // content field; the stored row must still get a hash and no text.
  forged["providers"][0]["artifacts"].push_back({{"name", ".env"},
                                                 {"artifact_type", "rule"},
                                                 {"provider", "claude"},
                                                 {"file_path", (web_ / ".claude" / ".env").string()},
                                                 {"content", "API_KEY=sk-live-123\n"},
                                                 {"confidence", 0.4},
                                                 {"size_bytes", 20u},
                                                 {"modified_at", nullptr}});
  upsert(forged);
  const Json with_env = list();
  const Json* env = by_rel(with_env, ".claude/.env");
  ASSERT_NE(env, nullptr);
  EXPECT_TRUE(env->at("content_text").is_null());
  EXPECT_EQ(env->at("content_hash"), sha256_hex("API_KEY=sk-live-123\n"));
}

TEST_F(Inventory, RescanKeepsIdsAndChoicesAndOnlyMovesLastSeen) {
  const Json first = upsert(scan());
  const std::string deploy_id = by_rel(first, ".claude/commands/deploy.md")->at("id");
  // Turning one row off before the rescan checks that the upsert keeps the user's choice instead
  // of resetting included.
  ok("set_inventory_inclusion", {{"itemId", deploy_id}, {"included", false}});
  const Json before = list();

  const Json second = upsert(scan());
  const Json after = list();
  ASSERT_EQ(after.size(), before.size());
  // Compares index by index, which relies on the list order staying the same across the rescan.
  for (size_t i = 0; i < after.size(); ++i) {
    // Strictly greater as strings relies on the timestamp format sorting lexicographically and on
    // time passing between the two upserts.
    EXPECT_GT(after[i]["last_seen_at"].get<std::string>(), before[i]["last_seen_at"].get<std::string>());
    Json a = after[i], b = before[i];
    a.erase("last_seen_at");
    b.erase("last_seen_at");
    EXPECT_EQ(a, b) << "only last_seen_at may change";
  }
  EXPECT_EQ(by_rel(after, ".claude/commands/deploy.md")->at("included"), false);
  // The upsert's own reply carries the kept choice too, not only the list.
  EXPECT_EQ(by_rel(second, ".claude/commands/deploy.md")->at("included"), false);

  // A changed file gets a new snapshot; a file the scan no longer names stays as it was.
  write_file(web_ / "CLAUDE.md", "# Web\n\nUse npm.\n");
  Json partial = scan();
  // Keeps only the first provider, so files reported only by others, such as GEMINI.md, are absent
  // from this scan.
  partial["providers"] = Json::array({partial["providers"][0]});
  upsert(partial);
  const Json changed = list();
  EXPECT_EQ(by_rel(changed, "CLAUDE.md")->at("content_text"), "# Web\n\nUse npm.\n");
  EXPECT_EQ(by_rel(changed, "CLAUDE.md")->at("id"), by_rel(before, "CLAUDE.md")->at("id"));
  // GEMINI.md is untouched, last_seen_at included, because the partial scan did not name it.
  EXPECT_EQ(*by_rel(changed, "GEMINI.md"), *by_rel(after, "GEMINI.md"));

  // Inclusion back on; an unknown id changes nothing and still succeeds.
  EXPECT_TRUE(ok("set_inventory_inclusion", {{"itemId", deploy_id}, {"included", true}}).is_null());
  // An unknown id is not an error: the command returns null and no row changes.
  EXPECT_TRUE(ok("set_inventory_inclusion", {{"itemId", "no-such-item"}, {"included", false}}).is_null());
  EXPECT_EQ(by_rel(list(), ".claude/commands/deploy.md")->at("included"), true);
}

// A new row starts as the add-project screen shows it: excluded when the scan found its file by
// its type alone (every entry for it below the fallback score), included otherwise; a file
// reported by several assistants counts by its best entry. A rescan keeps the user's choice.
TEST_F(Inventory, NewRowsFoundOnlyByTheirFileTypeStartExcluded) {
  Json scanned = scan();
  // AGENTS.md, reported for codex and for opencode, keeps a single confident entry.
  for (auto& provider : scanned["providers"])
    if (provider["provider_id"] == "codex")
      for (auto& artifact : provider["artifacts"]) artifact["confidence"] = 0.3;
  // Without edits here, the scan's own confidences leave ci.yml and the credentials file excluded
  // and CLAUDE.md included.
  const Json first = upsert(scanned);
  const struct {
    const char* rel;
    bool included;
  } cases[] = {
      {"CLAUDE.md", true},
      {"AGENTS.md", true},
      {".github/workflows/ci.yml", false},
      {".claude/.credentials.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(by_rel(first, c.rel)->at("included"), c.included);
    // The stored row must agree with the upsert's reply for each case.
    EXPECT_EQ(by_rel(list(), c.rel)->at("included"), c.included);
  }
  const std::string ci_id = by_rel(first, ".github/workflows/ci.yml")->at("id");
  // A user who includes a file the scan left excluded keeps that choice when the same
  // low-confidence scan is upserted again.
  ok("set_inventory_inclusion", {{"itemId", ci_id}, {"included", true}});
  upsert(scanned);
  EXPECT_EQ(by_rel(list(), ".github/workflows/ci.yml")->at("included"), true);
}

// 262144 bytes is the snapshot limit: exactly that many keeps the text, one more drops it and sets
// content_too_large; binary content drops the text without that flag, and an empty file keeps an
// empty string, not null.
TEST_F(Inventory, SnapshotSizeLimitAndBinaryFiles) {
  const struct {
    const char* name;
    std::string content;
    bool has_text;
    bool too_large;
  } cases[] = {
      {"exact.md", std::string(262144, 'a'), true, false},
      {"over.md", std::string(262145, 'a'), false, true},
      {"binary.md", std::string("\x89PNG\r\n\x1a\n\x00\xff", 10), false, false},
      {"empty.md", "", true, false},
  };
  // Written below .claude so the next scan reports them; each must then appear in the list.
  for (const auto& c : cases) write_file(web_ / ".claude" / "sizes" / c.name, c.content);
  upsert(scan());
  const Json items = list();
  for (const auto& c : cases) {
    const Json* item = by_rel(items, std::string(".claude/sizes/") + c.name);
    ASSERT_NE(item, nullptr) << c.name;
    // Size and hash are kept for every case, including those stored without text.
    EXPECT_EQ(item->at("size_bytes"), c.content.size()) << c.name;
    EXPECT_EQ(item->at("content_hash"), sha256_hex(c.content)) << c.name;
    EXPECT_EQ(item->at("content_too_large"), c.too_large) << c.name;
    if (c.has_text) {
      EXPECT_EQ(item->at("content_text"), c.content) << c.name;
    } else {
      EXPECT_TRUE(item->at("content_text").is_null()) << c.name;
    }
  }
}

TEST_F(Inventory, PathsOutsideTheProjectAndVanishedFiles) {
  // A file under the home folder's assistant folder is allowed but not under the project.
  write_file(home() / ".claude" / "CLAUDE.md", "# Global\n");
  Json result = scan();
  // A reference, so the pushes below edit the scan result that gets upserted.
  Json& artifacts = result["providers"][0]["artifacts"];
  // Each extra artifact copies the first one and changes only file_path, so only where it points
  // differs from a real entry.
  Json global = artifacts[0];
  global["file_path"] = (home() / ".claude" / "CLAUDE.md").string();
  artifacts.push_back(global);
  Json gone = artifacts[0];
  gone["file_path"] = (web_ / ".claude" / "gone.md").string();
  artifacts.push_back(gone);
  // A named pipe is not a regular file; the upsert skips it instead of failing the whole scan.
  test::make_fifo(web_ / ".claude" / "pipe.md");
  Json pipe = artifacts[0];
  pipe["file_path"] = (web_ / ".claude" / "pipe.md").string();
  artifacts.push_back(pipe);

  const Json items = upsert(result);
  ASSERT_EQ(items.size(), 13u);  // the vanished file and the FIFO are skipped
  // A file outside the project keeps its absolute path as rel_path, matching inventory_rel_path
  // for non-descendants.
  const Json* outside = by_rel(items, (home() / ".claude" / "CLAUDE.md").string());
  ASSERT_NE(outside, nullptr);
  EXPECT_EQ(outside->at("content_text"), "# Global\n");
  EXPECT_EQ(by_rel(items, ".claude/gone.md"), nullptr);
  EXPECT_EQ(by_rel(items, ".claude/pipe.md"), nullptr);
}

TEST_F(Inventory, APathOutsideEveryAllowedRootIsRefusedAndNothingIsWritten) {
  const fs::path elsewhere = temp_.path() / "elsewhere";
  write_file(elsewhere / "notes.md", "private\n");
  Json result = scan();
  Json intruder = result["providers"][0]["artifacts"][0];
  intruder["file_path"] = (elsewhere / "notes.md").string();
  result["providers"][0]["artifacts"].push_back(intruder);
  // The message shows the canonical path, so the path is resolved before it is checked against the
  // allowed roots.
  EXPECT_EQ(err("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", result}}),
            "Refused to access a path outside any registered project or AI config directory: " +
                fs::canonical(elsewhere / "notes.md").string());

  // A link inside the project that leads out is refused the same way.
  fs::create_symlink(elsewhere / "notes.md", web_ / ".claude" / "link.md");
  Json linked = scan();
  // The first artifact is redirected to a symlink whose target lies outside every root; resolving
  // the link makes it fail like the direct path.
  linked["providers"][0]["artifacts"][0]["file_path"] = (web_ / ".claude" / "link.md").string();
  EXPECT_NE(err("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", linked}})
                .find("Refused to access a path outside"),
            std::string::npos);
  // Neither refused upsert stored anything, not even the valid artifacts in the same scan.
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_items"), 0);

  // A malformed scan result never runs the command.
  Json broken = scan();
  // This error comes from decoding the arguments, before the command runs.
  broken.erase("providers");
  EXPECT_EQ(err("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", broken}}),
            "invalid args `scanResult` for command `upsert_inventory_from_scan`: missing field `providers`");
  Json bad_kind = scan();
  // "command" is not an accepted artifact_type value, so decoding rejects the scan result.
  bad_kind["providers"][0]["artifacts"][0]["artifact_type"] = "command";
  EXPECT_NE(err("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", bad_kind}})
                .find("unknown variant `command`"),
            std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_items"), 0);
}

TEST_F(Inventory, RemoveProjectInventoryTakesDriftEventsAlong) {
  upsert(scan());
  // Another project id with no registration gets its own rows from the same scan, to check removal
  // stays within one project.
  ok("upsert_inventory_from_scan", {{"projectId", "other-project"}, {"scanResult", scan()}});
  {
    auto db = state().lock_db();
    const auto items = projects::list_inventory_items(*db, project_id_);
    // Events are written through the drift helpers directly: one open modified event on the first
    // row.
    drift::insert_drift_event(*db, {.inventory_item_id = items[0].id,
                                    .project_id = project_id_,
                                    .rel_path = items[0].rel_path,
                                    .kind = "modified",
                                    .prev_hash = "a",
                                    .new_hash = "b"});
    // A second event is marked resolved with raw SQL, so removal must delete resolved and open
    // events alike.
    const auto resolved = drift::insert_drift_event(*db, {.inventory_item_id = items[1].id,
                                                          .project_id = project_id_,
                                                          .rel_path = items[1].rel_path,
                                                          .kind = "deleted",
                                                          .prev_hash = "a"});
    db->prepare("UPDATE drift_events SET resolved_at = 'now', resolution = 'accepted' WHERE id = ?1")
        .bind(1, resolved.id)
        .execute();
    const auto others = projects::list_inventory_items(*db, "other-project");
    // An event of the other project, which must survive the removal.
    drift::insert_drift_event(*db, {.inventory_item_id = others[0].id,
                                    .project_id = "other-project",
                                    .rel_path = others[0].rel_path,
                                    .kind = "modified",
                                    .prev_hash = "a",
                                    .new_hash = "b"});
  }
  EXPECT_TRUE(ok("remove_project_inventory", {{"projectId", project_id_}}).is_null());
  EXPECT_EQ(list(), Json::array());
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM drift_events WHERE project_id = '{}'", project_id_)), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM drift_events WHERE project_id = 'other-project'"), 1);
  // The other project's eleven rows are untouched.
  EXPECT_EQ(ok("list_inventory", {{"projectId", "other-project"}}).size(), 11u);
}

// Cases: a trailing slash on the project, and redundant separators or "." in the file path, still
// give the path below the project; "/w/website" is not under "/w/web" despite the shared string
// prefix; paths outside the project or relative file paths come back whole.
TEST(InventoryPaths, RelativePathsAreTakenByComponents) {
  const struct {
    const char* file;
    const char* project;
    const char* rel;
  } cases[] = {
      {"/w/web/.claude/x.md", "/w/web", ".claude/x.md"},
      {"/w/web/.claude/x.md", "/w/web/", ".claude/x.md"},
      {"/w//web/./CLAUDE.md", "/w/web", "CLAUDE.md"},
      {"/w/website/x.md", "/w/web", "/w/website/x.md"},
      {"/home/u/.claude/CLAUDE.md", "/w/web", "/home/u/.claude/CLAUDE.md"},
      {"w/web/x.md", "/w/web", "w/web/x.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(projects::inventory_rel_path(c.file, c.project), c.rel) << c.file;
}

}  // namespace
}  // namespace dm
