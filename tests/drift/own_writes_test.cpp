#include "drift/own_writes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "drift/drift_fixture.h"
#include "util/sha256.h"
#include "util/time.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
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
         const Json gone = await_event(".claude/agents/code-reviewer.md");
         EXPECT_EQ(gone["kind"], "deleted");
         ok("mark_drift_resolved", {{"eventId", gone["id"]}, {"resolution", "keep_current"}});
         ok("apply_health_fix", {{"projectPath", web_.string()}, {"ruleId", "no-agents"}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    c.write();
    const std::string on_disk = read_file(web_ / c.rel);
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
    const std::string on_disk = read_file(web_ / "AGENTS.md");
    ASSERT_NE(on_disk.find("Write plainly."), std::string::npos);
    EXPECT_EQ(item("AGENTS.md")["content_hash"], sha256_hex(on_disk));
    EXPECT_EQ(item("AGENTS.md")["content_text"], on_disk);
  }
  fence();
  const Json open = events();
  ASSERT_EQ(open.size(), 1u) << open.dump();
  EXPECT_EQ(open[0]["rel_path"], ".windsurf/rules/rules.md");
}

// An outside change waiting for the user is never resolved by the application writing the same
// file: each own write leaves the open event, its captured text and the row's accepted text as
// they were, and taking the event from disk then shows the own write as its own change.
TEST_F(OwnWritesAreNotDrift, NoOwnWriteClosesOrChangesAnOpenEvent) {
  const fs::path boilerplate = make_boilerplate();
  write_file(web_ / "docs" / "rules-style.mdc", "Use tabs, copied.\n");
  write_file(web_ / ".claude" / "agents" / "code-reviewer.md", "# old reviewer\n");
  ok("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", scan_web()}});
  const std::string codex_project =
      ok("add_project", {{"name", "web"}, {"path", web_.string()}, {"platform", "codex"}})["id"];
  auto new_skill = [&](const std::string& name, const std::string& platform) {
    return ok("create_skill", {{"name", name},
                               {"description", "Use when working."},
                               {"body", "Work carefully."},
                               {"platforms", Json::array({platform})},
                               {"triggers", Json::array()},
                               {"tags", Json::array()}})["id"]
        .get<std::string>();
  };
  struct Case {
    std::string rel;
    std::optional<std::string> outside;  // the outside change; none: the file is deleted
    std::function<void()> write;
  };
  const std::vector<Case> cases = {
      {"AGENTS.md", "# Agents\n\nedited outside\n",
       [&] {
         ok("deploy_skill", {{"skillId", new_skill("Merged", "codex")}, {"projectId", codex_project}});
       }},
      {".claude/skills/pdf/SKILL.md", "edited outside\n",
       [&] {
         ok("deploy_skill_to_path",
            {{"skillId", new_skill("pdf", "claude")}, {"projectPath", web_.string()}, {"platform", "claude"}});
       }},
      {".cursor/rules/rules-style.mdc", "edited outside\n",
       [&] {
         ok("copy_artifact", {{"sourcePath", (web_ / "docs" / "rules-style.mdc").string()},
                              {"targetProjectPath", web_.string()},
                              {"targetProvider", "cursor"}});
       }},
      {".claude/agents/code-reviewer.md", std::nullopt,
       [&] {
         ok("apply_health_fix", {{"projectPath", web_.string()}, {"ruleId", "no-agents"}});
       }},
      {"CLAUDE.md", "# Web\n\nedited outside\n",
       [&] {
         ok("write_artifact_content", {{"filePath", (web_ / "CLAUDE.md").string()}, {"content", "# Web\n\nsaved\n"}});
       }},
      {"GEMINI.md", "edited outside\n",
       [&] {
         ok("apply_lift", {{"items", Json::array({{{"rel_path", "GEMINI.md"}, {"content", "# Gemini lifted\n"}}})},
                           {"destProjectPath", web_.string()}});
       }},
      {".github/copilot-instructions.md", "edited outside\n", [&] { copy_boilerplate_over_web(boilerplate); }},
  };
  std::vector<Json> raised, rows_before;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    if (c.outside) {
      write_file(web_ / c.rel, *c.outside);
    } else {
      fs::remove(web_ / c.rel);
    }
    raised.push_back(await_event(c.rel));
    rows_before.push_back(item(c.rel));
    const std::string on_disk_before = read_file(web_ / c.rel);
    c.write();
    ASSERT_NE(read_file(web_ / c.rel), on_disk_before) << "the own write wrote nothing";
  }
  fence();  // the watcher has judged every own write by now
  ASSERT_EQ(events().size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].rel);
    EXPECT_EQ(event_for(events(), cases[i].rel), raised[i]);  // open, with the text it captured
    EXPECT_EQ(item(cases[i].rel), rows_before[i]);            // the row as the event left it
  }

  // Taken from disk: the captured text is accepted, and the own write shows as its own change.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].rel);
    ok("mark_drift_resolved", {{"eventId", raised[i]["id"]}, {"resolution", "take_from_disk"}});
    const Json next = event_for(events(), cases[i].rel);
    ASSERT_FALSE(next.is_null());
    EXPECT_EQ(next["kind"], "modified");
    EXPECT_EQ(next["new_text"], read_file(web_ / cases[i].rel));
    if (cases[i].outside) {
      EXPECT_EQ(item(cases[i].rel)["content_text"], *cases[i].outside);
    }
  }
}

// The watcher may judge an own write before its row is updated (a deploy syncs the disk first):
// the event it raised then is the write's own and is closed; one raised before the write began
// stays open, even when the write left the same bytes.
TEST_F(OwnWritesAreNotDrift, OnlyTheEventAWriteRaisedItselfIsClosed) {
  ok("stop_drift_watcher");
  struct Case {
    std::string rel;
    bool raised_after_the_write_began;
    bool closed;
  };
  for (const Case& c : std::vector<Case>{{"CLAUDE.md", true, true}, {"AGENTS.md", false, false}}) {
    SCOPED_TRACE(c.rel);
    std::string since = now_rfc3339();
    write_file(web_ / c.rel, "the same bytes\n");
    const Json e = event_for(ok("refresh_drift_for_project", {{"projectId", project_id_}}), c.rel);
    ASSERT_FALSE(e.is_null());
    if (!c.raised_after_the_write_began) since = now_rfc3339();
    drift::accept_own_writes(*state().db, {drift::own_write(web_ / c.rel, "the same bytes\n")}, since);
    EXPECT_EQ(event_for(events(), c.rel).is_null(), c.closed);
    EXPECT_EQ(item(c.rel)["content_text"] == "the same bytes\n", c.closed);
  }
}

// A project reached through a linked folder (tracked as ~/via/web while ~/via/web leads to
// ~/real/web) and written by its real path, or the other way round, and a tracked name that is
// itself a link to the file written: the row takes the write, and a check finds no drift.
class OwnWritesThroughLinks : public test::AppFixture {
 protected:
  // A web repository in real/N/web with the link via/N to it, saved and tracked by `tracked`
  // (the real folder or the link); answers the project's id and both folders.
  struct Tracked {
    std::string id;
    fs::path real;
    fs::path via;
  };
  Tracked track_project(int n, bool through_link) {
    Tracked t;
    t.real = test::make_web_project(temp_.path() / "real" / std::to_string(n));
    t.via = temp_.path() / "via" / std::to_string(n);
    fs::create_directories(t.via.parent_path());
    fs::create_directory_symlink(t.real, t.via);
    // A context file kept as a link to another one, as CLAUDE.md often is to AGENTS.md.
    fs::remove(t.real / "CLAUDE.md");
    fs::create_symlink("AGENTS.md", t.real / "CLAUDE.md");
    const fs::path tracked = through_link ? t.via : t.real;
    t.id = ok("save_scanned_project", {{"name", fmt::format("web {}", n)},
                                       {"path", tracked.string()},
                                       {"hasGit", true},
                                       {"providersJson", "[]"},
                                       {"totalArtifacts", 0},
                                       {"healthScore", nullptr}})
               .get<std::string>();
    Json scan = ok("scan_project", {{"path", tracked.string()}});
    Json& artifacts = scan["providers"][0]["artifacts"];
    Json link = artifacts[0];
    link["file_path"] = (tracked / "CLAUDE.md").string();
    link["name"] = "CLAUDE.md";
    artifacts.push_back(link);
    ok("upsert_inventory_from_scan", {{"projectId", t.id}, {"scanResult", scan}});
    return t;
  }
  Json row(const std::string& project, const std::string& rel) {
    for (const auto& i : ok("list_inventory", {{"projectId", project}}))
      if (i["rel_path"] == rel) return i;
    ADD_FAILURE() << "no inventory item " << rel;
    return Json();
  }
};

TEST_F(OwnWritesThroughLinks, TheRowOfTheFileWrittenTakesTheWriteHoweverEitherPathIsSpelled) {
  const std::string codex_skill = ok("create_skill", {{"name", "Linked"},
                                                      {"description", "Use when linking."},
                                                      {"body", "Follow the link."},
                                                      {"platforms", Json::array({"codex"})},
                                                      {"triggers", Json::array()},
                                                      {"tags", Json::array()}})["id"];
  struct Case {
    std::string name;
    bool tracked_through_link;
    std::function<void(const Tracked&)> write;
  };
  const std::vector<Case> cases = {
      {"editor save by the real path, tracked through the link", true,
       [&](const Tracked& t) {
         ok("write_artifact_content", {{"filePath", (t.real / "AGENTS.md").string()}, {"content", "# saved\n"}});
       }},
      {"editor save through the link, tracked by the real path", false,
       [&](const Tracked& t) {
         ok("write_artifact_content", {{"filePath", (t.via / "AGENTS.md").string()}, {"content", "# saved\n"}});
       }},
      {"deploy into a project registered by the real path, tracked through the link", true,
       [&](const Tracked& t) {
         const std::string project =
             ok("add_project", {{"name", "real"}, {"path", t.real.string()}, {"platform", "codex"}})["id"];
         ok("deploy_skill", {{"skillId", codex_skill}, {"projectId", project}});
       }},
      {"deploy through the link, tracked by the real path", false,
       [&](const Tracked& t) {
         const std::string project =
             ok("add_project", {{"name", "via"}, {"path", t.via.string()}, {"platform", "codex"}})["id"];
         ok("deploy_skill", {{"skillId", codex_skill}, {"projectId", project}});
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tracked t = track_project(n++, c.tracked_through_link);
    c.write(t);
    const std::string on_disk = read_file(t.real / "AGENTS.md");
    for (const std::string rel : {"AGENTS.md", "CLAUDE.md"}) {
      SCOPED_TRACE(rel);
      EXPECT_EQ(row(t.id, rel)["content_hash"], sha256_hex(on_disk));
      EXPECT_EQ(row(t.id, rel)["content_text"], on_disk);
    }
    const Json found = ok("refresh_drift_for_project", {{"projectId", t.id}});
    EXPECT_EQ(found, Json::array()) << found.dump();
  }
}

TEST_F(OwnWritesAreNotDrift, UntrackedAndVanishedPathsChangeNothing) {
  const Json before = ok("list_inventory", {{"projectId", project_id_}});
  drift::accept_own_writes(
      *state().db,
      {drift::own_write(web_ / "notes.md", "notes\n"), drift::own_write(web_ / "missing" / "x.md", "x\n"),
       drift::own_write(web_ / "src" / "index.ts", "export {};\n")},
      now_rfc3339());
  EXPECT_EQ(ok("list_inventory", {{"projectId", project_id_}}), before);
}

}  // namespace
}  // namespace dm
