#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "deploy/deploy.h"
#include "drift/announcements.h"
#include "drift/drift_fixture.h"
#include "library/skills.h"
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
  // An outside edit recorded after the writes proves the watcher judged them too (each fence
  // writes new text, so an open fence event takes it up as well).
  void fence(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const std::string text = fmt::format("# Windsurf rules\n\nfence {}\n", ++fences_);
    write_file(web_ / ".windsurf" / "rules" / "rules.md", text);
    ASSERT_TRUE(
        eventually([&] { return event_for(events(), ".windsurf/rules/rules.md")["new_text"] == text; }, deadline));
  }
  int fences_ = 0;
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
// file: each own write leaves the open event and its captured text as they were, and the row
// keeps its accepted text while its hash follows the file. Once the user resolves the event, by
// either resolution, the row takes the application's bytes and nothing new is raised.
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
    const Json row = item(cases[i].rel);
    EXPECT_EQ(row["content_text"], rows_before[i]["content_text"]);
    EXPECT_EQ(row["content_hash"], sha256_hex(read_file(web_ / cases[i].rel)));
  }

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].rel);
    const std::string resolution = i % 2 == 0 ? "take_from_disk" : "keep_current";
    ok("mark_drift_resolved", {{"eventId", raised[i]["id"]}, {"resolution", resolution}});
    EXPECT_TRUE(event_for(events(), cases[i].rel).is_null()) << resolution;
    const std::string ours = read_file(web_ / cases[i].rel);
    EXPECT_EQ(item(cases[i].rel)["content_text"], ours);
    EXPECT_EQ(item(cases[i].rel)["content_hash"], sha256_hex(ours));
  }
  fence();
  for (const auto& e : events()) EXPECT_EQ(e["rel_path"], ".windsurf/rules/rules.md") << e.dump();
}

// Writers of many tracked files with the watcher judging them as they land: each file holds
// bytes its writer announced before writing, so no event is raised (and none closed), and the
// writer's announcements are gone once its rows took the bytes.
TEST_F(OwnWritesAreNotDrift, ALiftOf200AndADeployAllOf1500TrackedFilesLeaveNoEventAndNoAnnouncement) {
  // A writer this large may overflow the watcher's queue, which has every tracked file judged
  // again: its fence may take a while.
  constexpr auto kLargeWrite = std::chrono::minutes(2);
  const auto only_the_fence = [&] {
    for (const Json& e : events(false)) {
      EXPECT_EQ(e["rel_path"], ".windsurf/rules/rules.md") << e.dump();
      if (e["resolved_at"].is_null()) {
        ok("mark_drift_resolved", {{"eventId", e["id"]}, {"resolution", "take_from_disk"}});
      }
    }
    EXPECT_EQ(drift::own_write_announcements().size(), 0u);
  };

  std::vector<fs::path> lifted;
  Json items = Json::array();
  for (int i = 0; i < 200; ++i) {
    const std::string rel = fmt::format("docs/lifted/{:03}.md", i);
    write_file(web_ / rel, "before the lift\n");
    lifted.push_back(web_ / rel);
    items.push_back({{"rel_path", rel}, {"content", fmt::format("# Lifted {}\n", i)}});
  }
  track(lifted);
  ok("apply_lift", {{"items", items}, {"destProjectPath", web_.string()}});
  fence(kLargeWrite);
  only_the_fence();
  EXPECT_EQ(item("docs/lifted/007.md")["content_text"], "# Lifted 7\n");

  const deploy::Project project = deploy::add_project(state(), "web", web_.string(), "claude");
  std::vector<fs::path> deployed;
  for (int i = 0; i < 1500; ++i) {
    const library::Skill skill = library::create_skill(state(), fmt::format("skill-{:04}", i), "Use when testing.",
                                                       fmt::format("Body {}.", i), {"claude"}, {}, {}, std::nullopt);
    deploy::record_assignment(*state().lock_db(), project.id, skill.id, skill.version);
    deployed.push_back(web_ / ".claude" / "skills" / skill.name / "SKILL.md");
    write_file(deployed.back(), "before the deploy\n");
  }
  track(deployed);
  const Json results = ok("deploy_all", {{"projectId", project.id}});
  ASSERT_EQ(results.size(), 1500u);
  ASSERT_NE(read_file(deployed[42]), "before the deploy\n");
  fence(kLargeWrite);
  only_the_fence();
  EXPECT_EQ(item(".claude/skills/skill-0042/SKILL.md")["content_text"], read_file(deployed[42]));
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

}  // namespace
}  // namespace dm
