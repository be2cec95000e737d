#include "drift/own_writes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "drift/drift_fixture.h"
#include "util/sha256.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Saving a tracked file from the application is not drift: with the watcher running, each
// write through a real command leaves the row holding the new content and raises no event.
class OwnWritesAreNotDrift : public test::DriftFixture {
 protected:
  void SetUp() override {
    DriftFixture::SetUp();
    ok("start_drift_watcher");
  }
  // An outside edit recorded after the writes proves the watcher judged them too.
  void fence() {
    write_file(web_ / ".windsurf" / "rules" / "rules.md", "# Windsurf rules\n\nfence\n");
    await_event(".windsurf/rules/rules.md");
  }
  std::string skill_id() {
    return ok("create_skill", {{"name", "Short Answers"},
                               {"description", "Use when answering."},
                               {"body", "Answer briefly."},
                               {"platforms", Json::array({"gemini"})},
                               {"triggers", Json::array()},
                               {"tags", Json::array()}})["id"]
        .get<std::string>();
  }
};

TEST_F(OwnWritesAreNotDrift, EditorSaveFixAndDeployUpdateTheRowInTheSameStep) {
  struct Case {
    std::string rel;
    std::function<void()> write;
  };
  const std::vector<Case> cases = {
      {"CLAUDE.md",
       [&] {
         ok("write_artifact_content", {{"filePath", (web_ / "CLAUDE.md").string()}, {"content", "# Web\n\nsaved\n"}});
       }},
      {"GEMINI.md",
       [&] {
         ok("deploy_skill_to_path", {{"skillId", skill_id()}, {"projectPath", web_.string()}, {"platform", "gemini"}});
       }},
      {".claude/agents/code-reviewer.md",
       [&] {
         // Tracked, deleted outside (an open event), then made again by the fix.
         write_file(web_ / ".claude" / "agents" / "code-reviewer.md", "# old reviewer\n");
         ok("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", scan_web()}});
         fs::remove(web_ / ".claude" / "agents" / "code-reviewer.md");
         EXPECT_EQ(await_event(".claude/agents/code-reviewer.md")["kind"], "deleted");  // closed by the fix
         ok("apply_health_fix", {{"projectPath", web_.string()}, {"ruleId", "no-agents"}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    c.write();
    std::ifstream in(web_ / c.rel, std::ios::binary);
    const std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Json row = item(c.rel);
    EXPECT_EQ(row["content_hash"], sha256_hex(on_disk));
    EXPECT_EQ(row["content_text"], on_disk);
    EXPECT_EQ(row["size_bytes"], on_disk.size());
  }
  fence();
  const Json open = events();
  ASSERT_EQ(open.size(), 1u) << open.dump();
  EXPECT_EQ(open[0]["rel_path"], ".windsurf/rules/rules.md");
}

// A deploy into a registered project takes the tracked file's row along however the project's
// folder is spelled: as scanned, with a trailing separator, or through a link to it.
TEST_F(OwnWritesAreNotDrift, ADeployIntoATrackedFileUpdatesItsRowWhateverTheFolderSpelling) {
  fs::create_directory_symlink(web_, web_.parent_path() / "web-link");
  const std::vector<std::string> spellings = {web_.string(), web_.string() + "/",
                                              (web_.parent_path() / "web-link").string()};
  int n = 0;
  for (const auto& path : spellings) {
    SCOPED_TRACE(path);
    const std::string project =
        ok("add_project", {{"name", fmt::format("p{}", n)}, {"path", path}, {"platform", "codex"}})["id"]
            .get<std::string>();
    const std::string skill = ok("create_skill", {{"name", fmt::format("Rule {}", n++)},
                                                  {"description", "Use when writing."},
                                                  {"body", "Write plainly."},
                                                  {"platforms", Json::array({"codex"})},
                                                  {"triggers", Json::array()},
                                                  {"tags", Json::array()}})["id"]
                                  .get<std::string>();
    EXPECT_TRUE(ok("deploy_skill", {{"skillId", skill}, {"projectId", project}})["success"].get<bool>());
    std::ifstream in(web_ / "AGENTS.md", std::ios::binary);
    const std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(on_disk.find("Write plainly."), std::string::npos);
    EXPECT_EQ(item("AGENTS.md")["content_hash"], sha256_hex(on_disk));
    EXPECT_EQ(item("AGENTS.md")["content_text"], on_disk);
  }
  fence();
  const Json open = events();
  ASSERT_EQ(open.size(), 1u) << open.dump();
  EXPECT_EQ(open[0]["rel_path"], ".windsurf/rules/rules.md");
}

TEST_F(OwnWritesAreNotDrift, ASaveOverAnOpenEventClosesItAndTheNextOutsideEditDriftsAgain) {
  write_file(web_ / "AGENTS.md", "# Agents\n\nedited outside\n");
  const Json outside = await_event("AGENTS.md");
  ok("write_artifact_content", {{"filePath", (web_ / "AGENTS.md").string()}, {"content", "# Agents\n\nsaved\n"}});
  EXPECT_TRUE(event_for(events(), "AGENTS.md").is_null());
  Json closed;
  for (const auto& e : events(false))
    if (e["id"] == outside["id"]) closed = e;
  EXPECT_EQ(closed["resolution"], "keep_current");
  EXPECT_EQ(item("AGENTS.md")["content_text"], "# Agents\n\nsaved\n");

  write_file(web_ / "AGENTS.md", "# Agents\n\noutside again\n");
  const Json again = await_event("AGENTS.md");
  EXPECT_EQ(again["prev_hash"], sha256_hex("# Agents\n\nsaved\n"));
}

TEST_F(OwnWritesAreNotDrift, UntrackedAndVanishedPathsChangeNothing) {
  const Json before = ok("list_inventory", {{"projectId", project_id_}});
  drift::accept_own_writes(*state().db, {web_ / "notes.md", web_ / "missing" / "x.md", web_ / "src" / "index.ts"});
  EXPECT_EQ(ok("list_inventory", {{"projectId", project_id_}}), before);
}

}  // namespace
}  // namespace dm
