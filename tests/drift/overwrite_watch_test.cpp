// A writer of the application that finds a tracked file changed outside (and not yet judged by
// the watcher) records that change as an open event before it replaces the file, so the outside
// text stays in view; a file equal to its row or to the written bytes records nothing.
#include "drift/overwrite_watch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include "drift/announcements.h"
#include "drift/drift_fixture.h"
#include "drift/tracked_files.h"
#include "drift/watcher.h"
#include "util/project_files.h"
#include "util/sha256.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class WritesLookBeforeReplacing : public test::DriftFixture {
 protected:
  std::string skill(const std::string& name, const std::string& platform, const std::string& body) {
    return ok("create_skill", {{"name", name},
                               {"description", "Use when writing."},
                               {"body", body},
                               {"platforms", Json::array({platform})},
                               {"triggers", Json::array()},
                               {"tags", Json::array()}})["id"]
        .get<std::string>();
  }
  // The drift-recorded notices sent so far.
  std::vector<Json> notices() {
    std::vector<Json> out;
    for (const auto& [name, payload] : host_.events())
      if (name == drift::kDriftRecordedEvent) out.push_back(payload);
    return out;
  }

  // A writer of the application over one tracked file, and a text only its write puts there.
  struct Writer {
    std::string name;
    std::string rel;
    std::function<void()> write;
    std::string marker;
  };
  std::vector<Writer> writers() {
    const fs::path boilerplate = make_boilerplate();
    write_file(web_ / "docs" / "rules-style.mdc", "Copied rule text.\n");
    write_file(web_ / ".gitignore", "node_modules/\n");
    track({web_ / ".gitignore"});
    const std::string codex =
        ok("add_project", {{"name", "web"}, {"path", web_.string()}, {"platform", "codex"}})["id"];
    const std::string merged = skill("Merged", "codex", "Merged block text.");
    const std::string pdf = skill("pdf", "claude", "Deployed skill text.");
    return {
        {"deploy of a file", ".claude/skills/pdf/SKILL.md",
         [=, this] {
           ok("deploy_skill_to_path", {{"skillId", pdf}, {"projectPath", web_.string()}, {"platform", "claude"}});
         },
         "Deployed skill text."},
        {"deploy into a merged AGENTS.md", "AGENTS.md",
         [=, this] {
           ok("deploy_skill", {{"skillId", merged}, {"projectId", codex}});
         },
         "Merged block text."},
        {"deploy of all", "AGENTS.md",
         [=, this] {
           ok("deploy_all", {{"projectId", codex}});
         },
         "Merged block text."},
        {"lift", "GEMINI.md",
         [this] {
           ok("apply_lift", {{"items", Json::array({{{"rel_path", "GEMINI.md"}, {"content", "# Gemini lifted\n"}}})},
                             {"destProjectPath", web_.string()}});
         },
         "# Gemini lifted\n"},
        {"editor save", "CLAUDE.md",
         [this] {
           ok("write_artifact_content", {{"filePath", (web_ / "CLAUDE.md").string()}, {"content", "# Web saved\n"}});
         },
         "# Web saved\n"},
        {"health fix", ".gitignore",
         [this] {
           ok("apply_health_fix", {{"projectPath", web_.string()}, {"ruleId", "no-gitignore-ai"}});
         },
         "# AI tool caches\n"},
        {"copy", ".cursor/rules/rules-style.mdc",
         [this] {
           ok("copy_artifact", {{"sourcePath", (web_ / "docs" / "rules-style.mdc").string()},
                                {"targetProjectPath", web_.string()},
                                {"targetProvider", "cursor"}});
         },
         "Copied rule text.\n"},
        {"boilerplate over a tracked folder", ".github/copilot-instructions.md",
         [=, this] { copy_boilerplate_over_web(boilerplate); }, std::string(kBoilerplateCopilotText)},
    };
  }
};

// The watcher is not running, so nothing but the writer can see the outside edit before it is
// overwritten.
TEST_F(WritesLookBeforeReplacing, AnOutsideEditIsRecordedBeforeEachWriterReplacesIt) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    const std::string accepted = item(w.rel)["content_text"];
    // The accepted text without what the writer puts there (so the write changes the file), and
    // a line of the outside editor's own.
    std::string outside = accepted;
    if (const size_t at = outside.find(w.marker); at != std::string::npos) outside.erase(at, w.marker.size());
    outside += fmt::format("\nEdited outside before the {}.\n", w.name);
    write_file(web_ / w.rel, outside);
    const size_t notices_before = notices().size();
    w.write();

    const std::string on_disk = read_file(web_ / w.rel);
    EXPECT_NE(on_disk.find(w.marker), std::string::npos) << on_disk;
    const Json event = event_for(events(), w.rel);
    ASSERT_FALSE(event.is_null()) << "the outside edit was overwritten unseen";
    EXPECT_EQ(event["kind"], "modified");
    EXPECT_EQ(event["new_text"], outside);
    EXPECT_EQ(event["new_hash"], sha256_hex(outside));
    // The diff shows the accepted text against the outside one; the row keeps its accepted text.
    const Json diff = ok("get_drift_diff", {{"eventId", event["id"]}});
    EXPECT_EQ(diff["prev_text"], accepted);
    EXPECT_EQ(diff["new_text"], outside);
    const std::vector<Json> sent = notices();
    ASSERT_EQ(sent.size(), notices_before + 1);
    EXPECT_EQ(sent.back()["count"], 1);
    EXPECT_EQ(sent.back()["project_ids"], Json::array({project_id_}));
    ok("mark_drift_resolved", {{"eventId", event["id"]}, {"resolution", "keep_current"}});
    // Resolved, the file holding the write is judged against the row as any change.
    ok("refresh_drift_for_project", {{"projectId", project_id_}});
    for (const auto& e : events()) ok("mark_drift_resolved", {{"eventId", e["id"]}, {"resolution", "take_from_disk"}});
  }
}

TEST_F(WritesLookBeforeReplacing, NothingIsRecordedWhenTheFileShowsNoOutsideEdit) {
  ok("stop_drift_watcher");
  struct Case {
    std::string name;
    std::function<void()> before;  // what happens to CLAUDE.md before the save
  };
  const std::string saved = "# Web saved\n";
  const std::vector<Case> cases = {
      {"the file holds the row's bytes", [] {}},
      {"the file already holds the bytes being written", [&] { write_file(web_ / "CLAUDE.md", saved); }},
      {"the row already has an open event that holds the file's bytes",
       [&] {
         write_file(web_ / "CLAUDE.md", "# outside edit\n");
         ok("refresh_drift_for_project", {{"projectId", project_id_}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : events()) ok("mark_drift_resolved", {{"eventId", e["id"]}, {"resolution", "take_from_disk"}});
    ok("write_artifact_content", {{"filePath", (web_ / "CLAUDE.md").string()}, {"content", "# Web\n\nUse pnpm.\n"}});
    ASSERT_EQ(events(), Json::array());
    c.before();
    const Json open_before = events();
    ok("write_artifact_content", {{"filePath", (web_ / "CLAUDE.md").string()}, {"content", saved}});
    EXPECT_EQ(read_file(web_ / "CLAUDE.md"), saved);
    EXPECT_EQ(events(), open_before);
  }
  EXPECT_TRUE(notices().empty());
}

// A project nobody tracks: the write replaces its files and records nothing.
TEST_F(WritesLookBeforeReplacing, AnUntrackedProjectRecordsNothing) {
  const fs::path other = test::make_web_project(temp_.path() / "untracked");
  const std::string project =
      ok("add_project", {{"name", "other"}, {"path", other.string()}, {"platform", "codex"}})["id"];
  write_file(other / "AGENTS.md", "# edited outside\n");
  ok("deploy_skill", {{"skillId", skill("Rule", "codex", "Untracked block.")}, {"projectId", project}});
  EXPECT_NE(read_file(other / "AGENTS.md").find("Untracked block."), std::string::npos);
  const Json all = ok("get_drift_events", {{"onlyUnresolved", false}});
  EXPECT_EQ(all, Json::array());
  EXPECT_TRUE(notices().empty());
}

// A tracked name kept as a link to the file written (CLAUDE.md leading to AGENTS.md): the row of
// the link records the outside edit of the file it leads to.
TEST_F(WritesLookBeforeReplacing, ARowWhoseNameIsALinkToTheWrittenFileRecordsTheEdit) {
  fs::remove(web_ / "CLAUDE.md");
  fs::create_symlink("GEMINI.md", web_ / "CLAUDE.md");
  track({web_ / "CLAUDE.md"});
  ASSERT_EQ(item("CLAUDE.md")["content_text"], "# Gemini\n");
  // Only the link is tracked now: the file it leads to is written under its own name.
  ok("set_inventory_inclusion", {{"itemId", item_id("GEMINI.md")}, {"included", false}});
  write_file(web_ / "GEMINI.md", "# Gemini edited outside\n");
  ok("apply_lift", {{"items", Json::array({{{"rel_path", "GEMINI.md"}, {"content", "# Gemini lifted\n"}}})},
                    {"destProjectPath", web_.string()}});
  const Json event = event_for(events(), "CLAUDE.md");
  ASSERT_FALSE(event.is_null()) << events().dump();
  EXPECT_EQ(event["new_text"], "# Gemini edited outside\n");
  EXPECT_TRUE(event_for(events(), "GEMINI.md").is_null());  // excluded rows do not drift
}

// A tracked file that is another name of the written file (a hard link in another folder) is the
// same file: its outside edit is recorded before the write replaces the name written to.
TEST_F(WritesLookBeforeReplacing, ARowThatIsAnotherNameOfTheWrittenFileRecordsTheEdit) {
  fs::remove(web_ / "CLAUDE.md");
  fs::create_directories(web_ / "docs");
  fs::create_hard_link(web_ / "GEMINI.md", web_ / "docs" / "CLAUDE.md");
  track({web_ / "docs" / "CLAUDE.md"});
  ASSERT_EQ(item("docs/CLAUDE.md")["content_text"], "# Gemini\n");
  ok("set_inventory_inclusion", {{"itemId", item_id("GEMINI.md")}, {"included", false}});
  write_file(web_ / "GEMINI.md", "# Gemini edited outside\n");
  ok("apply_lift", {{"items", Json::array({{{"rel_path", "GEMINI.md"}, {"content", "# Gemini lifted\n"}}})},
                    {"destProjectPath", web_.string()}});
  const Json event = event_for(events(), "docs/CLAUDE.md");
  ASSERT_FALSE(event.is_null()) << events().dump();
  EXPECT_EQ(event["new_text"], "# Gemini edited outside\n");
}

// A tracked name that is a link to a file in another folder of the project (GEMINI.md leading
// to config/GEMINI.md): a write through the link is the row's own write, and an outside edit of
// the file it leads to is recorded before a write replaces it.
TEST_F(WritesLookBeforeReplacing, ARowWhoseNameIsALinkIntoAnotherFolderIsMatchedByTheFileItLeadsTo) {
  write_file(web_ / "config" / "GEMINI.md", "# Gemini in config\n");
  fs::remove(web_ / "GEMINI.md");
  fs::create_symlink("config/GEMINI.md", web_ / "GEMINI.md");
  ok("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", scan_web()}});
  ASSERT_EQ(item("GEMINI.md")["content_text"], "# Gemini in config\n");
  const auto save = [&](const std::string& text) {
    ok("write_artifact_content", {{"filePath", (web_ / "GEMINI.md").string()}, {"content", text}});
  };

  save("# Gemini saved\n");
  EXPECT_EQ(item("GEMINI.md")["content_text"], "# Gemini saved\n");
  EXPECT_EQ(ok("refresh_drift_for_project", {{"projectId", project_id_}}), Json::array());

  write_file(web_ / "config" / "GEMINI.md", "# Gemini edited outside\n");
  save("# Gemini saved again\n");
  const Json event = event_for(events(), "GEMINI.md");
  ASSERT_FALSE(event.is_null()) << events().dump();
  EXPECT_EQ(event["new_text"], "# Gemini edited outside\n");
  EXPECT_TRUE(fs::is_symlink(web_ / "GEMINI.md"));
}

// The bytes a writer is about to write are announced before the file takes its tracked name, so
// a check that runs before the writer accepts them (the watcher judging mid-run) finds the
// application's own write: no event, and the row takes the bytes. Accepting withdraws them.
TEST_F(WritesLookBeforeReplacing, ACheckBeforeTheWriterAcceptsFindsAnnouncedBytesAsItsOwn) {
  const ProjectFolder root = ProjectFolder::open_project(web_.string(), drift::folder_rule_of(state()), false);
  for (const bool replaces : {true, false}) {
    SCOPED_TRACE(replaces ? "a replaced file" : "a new file at a tracked name");
    const std::string rel = replaces ? "CLAUDE.md" : "AGENTS.md";
    if (!replaces) fs::remove(web_ / rel);
    const std::string text = fmt::format("# written by the application ({})\n", rel);
    {
      drift::OverwriteWatch watch(*state().db, drift::folder_rule_of(state()));
      WriteOptions options;
      options.look = &watch;
      root.write(rel, text, options);
      EXPECT_GT(drift::own_write_announcements().size(), 0u);
      EXPECT_EQ(ok("refresh_drift_for_project", {{"projectId", project_id_}}), Json::array());
      EXPECT_EQ(item(rel)["content_text"], text);
      watch.accept();
      EXPECT_EQ(drift::own_write_announcements().size(), 0u);
    }
    EXPECT_EQ(events(false), Json::array());
  }
}

// Announced bytes belong to the file they were announced for: the same bytes put there by
// another writer (another inode) are an outside change.
TEST_F(WritesLookBeforeReplacing, TheSameBytesInAnotherFileAreNotTheAnnouncedOnes) {
  const ProjectFolder root = ProjectFolder::open_project(web_.string(), drift::folder_rule_of(state()), false);
  const std::string text = "# the application's text\n";
  drift::OverwriteWatch watch(*state().db, drift::folder_rule_of(state()));
  WriteOptions options;
  options.look = &watch;
  root.write("CLAUDE.md", text, options);
  save_by_rename(web_ / "CLAUDE.md", text);
  const Json found = ok("refresh_drift_for_project", {{"projectId", project_id_}});
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_EQ(found[0]["new_text"], text);
}

// Outside saves (a file renamed over the name, as editors save) racing deploys of the same file,
// with the real watcher running. Whichever wins, the outside text ends up shown by an open event:
// recorded by the deploy before it replaced the file (or just after, should it have landed
// between the look and the rename), or by the watcher when it stays on disk. The saves' delays
// spread over the time a deploy takes. A fault in one race of five goes unseen in all 24 with a
// chance under 0.5%.
TEST_F(WritesLookBeforeReplacing, EveryOutsideTextRacingADeployEndsInAnOpenEvent) {
  constexpr int kTrials = 24;
  std::vector<fs::path> files;
  std::vector<std::string> projects;
  for (int i = 0; i <= kTrials; ++i) {  // the last one for the measured deploy
    const fs::path folder = web_ / fmt::format("race-{}", i);
    write_file(folder / ".claude" / "skills" / "racer" / "SKILL.md", "old racer\n");
    files.push_back(folder / ".claude" / "skills" / "racer" / "SKILL.md");
    projects.push_back(ok(
        "add_project", {{"name", fmt::format("race-{}", i)}, {"path", folder.string()}, {"platform", "claude"}})["id"]);
  }
  track(files);
  const std::string racer = skill("racer", "claude", "Racing skill.");
  ok("start_drift_watcher");

  const auto began = std::chrono::steady_clock::now();
  ok("deploy_skill", {{"skillId", racer}, {"projectId", projects[kTrials]}});
  const auto spread = (std::chrono::steady_clock::now() - began) * 3 / 2;

  std::vector<std::string> outside(kTrials);
  int deploy_won = 0;
  for (int i = 0; i < kTrials; ++i) {
    outside[i] = fmt::format("Edited outside, race {}.\n", i);
    std::atomic<bool> go{false};
    std::thread outsider([&, i] {
      while (!go.load()) std::this_thread::yield();
      std::this_thread::sleep_for(spread * i / kTrials);
      save_by_rename(files[i], outside[i]);
    });
    go.store(true);
    ok("deploy_skill", {{"skillId", racer}, {"projectId", projects[i]}});
    outsider.join();
    deploy_won += read_file(files[i]) != outside[i];
  }

  std::string unseen;
  const bool all_seen = eventually([&] {
    unseen.clear();
    const Json open = events();
    for (int i = 0; i < kTrials; ++i) {
      const Json event = event_for(open, fs::relative(files[i], web_).generic_string());
      if (event.is_null() || event["new_text"] != outside[i]) {
        unseen += fmt::format("race {}: the file holds {}, the open event is {}\n", i, Json(read_file(files[i])).dump(),
                              event.dump());
      }
    }
    return unseen.empty();
  });
  EXPECT_TRUE(all_seen) << unseen;
  // The deploy replaced the outside text in some races: those are the ones this look is for.
  EXPECT_GT(deploy_won, 0);
}

}  // namespace
}  // namespace dm
