// The drift watcher and the drift check read tracked files through the door: links inside the
// project are followed and read, links that lead out, FIFOs and /proc files are skipped (never
// read, never reported as deleted), and a folder swapped for a link while checks run never
// lets an outside file's text into the database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drift/drift_fixture.h"
#include "support/hostile_reads.h"
#include "support/swap_loop.h"
#include "util/sha256.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::kOutsideCanary;
using test::Reach;

// Everything the database holds about tracked files and their drift, as one text.
std::string stored_texts(AppState& state) {
  auto db = state.lock_db();
  std::string all;
  for (const char* sql :
       {"SELECT group_concat(COALESCE(content_text, '') || content_hash, '|') FROM inventory_items",
        "SELECT group_concat(COALESCE(new_text, '') || COALESCE(new_hash, ''), '|') FROM drift_events"}) {
    auto stmt = db->prepare(sql);
    if (stmt.step()) all += stmt.optional_text(0).value_or("");
  }
  return all;
}

class DriftHostileReads : public test::AppFixture {
 protected:
  std::string save_project(const fs::path& folder) {
    return ok("save_scanned_project", {{"name", folder.filename().string()},
                                       {"path", folder.string()},
                                       {"hasGit", false},
                                       {"providersJson", "[]"},
                                       {"totalArtifacts", 0},
                                       {"healthScore", nullptr}})
        .get<std::string>();
  }
  // Tracks `rel` with a content the file never had, so that a read of it is recorded.
  void track(const std::string& project_id, const fs::path& folder, const std::string& rel) {
    auto db = state().lock_db();
    db->prepare(
          "INSERT INTO inventory_items (id, project_id, provider, artifact_type, rel_path, abs_path, included, "
          "content_hash, size_bytes, last_seen_at, added_at, content_text, content_too_large) VALUES (?1, ?2, "
          "'claude', 'skill', ?3, ?4, 1, 'accepted-hash', 8, 'then', 'then', 'accepted', 0)")
        .bind_all(project_id + ":" + rel, project_id, rel, (folder / rel).string())
        .execute();
  }
  Json events_of(const std::string& project_id) {
    return ok("get_drift_events", {{"projectId", project_id}, {"onlyUnresolved", false}});
  }
  static Json event_for(const Json& list, const std::string& rel) {
    for (const auto& e : list)
      if (e["rel_path"] == rel) return e;
    return Json();
  }
};

// Each layout, checked by the watcher's start and then by a refresh: what lies inside is read
// through its links, what leads out or is no regular file is left alone.
TEST_F(DriftHostileReads, EachLayoutIsReadInsideAndSkippedWhereItLeadsOut) {
  int n = 0;
  for (const test::HostileLayout& layout : test::hostile_layouts()) {
    SCOPED_TRACE(layout.name);
    const fs::path base = temp_.path() / "work" / std::to_string(n++);
    const fs::path project = base / "project";
    const fs::path outside = base / "outside";
    fs::create_directories(project);
    test::make_outside(outside);
    layout.make(project, outside);
    test::fill_probed_files(project, outside);
    const auto outside_before = test::tree_with_texts(outside);
    const std::string id = save_project(project);
    for (const auto& rel : test::kProbedFiles) track(id, project, rel);

    ok("start_drift_watcher");  // the start compares every tracked file with its row
    ok("stop_drift_watcher");
    const Json after_start = events_of(id);
    const Json refreshed = ok("refresh_drift_for_project", {{"projectId", id}});
    for (const auto& rel : test::kProbedFiles) {
      SCOPED_TRACE(rel);
      const Json e = event_for(after_start, rel);
      switch (test::expected_reach(project, rel)) {
        case Reach::Readable: {
          ASSERT_FALSE(e.is_null());
          EXPECT_EQ(e["kind"], "modified");
          const std::string text = test::read_text_file(project / rel);
          EXPECT_EQ(e["new_text"], text);
          EXPECT_EQ(e["new_hash"], sha256_hex(text));
          break;
        }
        case Reach::Missing:
          ASSERT_FALSE(e.is_null());
          EXPECT_EQ(e["kind"], "deleted");
          break;
        case Reach::Refused: EXPECT_TRUE(e.is_null()) << e.dump(); break;
      }
    }
    EXPECT_EQ(refreshed.size(), after_start.size()) << "a refresh finds what the start found";
    const std::string replies =
        dump_json(after_start) + dump_json(refreshed) + dump_json(ok("list_inventory", {{"projectId", id}}));
    EXPECT_EQ(replies.find(kOutsideCanary), std::string::npos);
    EXPECT_EQ(stored_texts(state()).find(kOutsideCanary), std::string::npos);
    EXPECT_EQ(stored_texts(state()).find(sha256_hex(test::canary_text())), std::string::npos);
    EXPECT_EQ(stored_texts(state()).find(sha256_hex(kOutsideCanary)), std::string::npos);
    EXPECT_FALSE(test::project_holds_canary(project));
    EXPECT_EQ(test::tree_with_texts(outside), outside_before);
    EXPECT_TRUE(test::links_kept(layout, project));
  }
}

// A project folder that is gone, or one the rule refuses (here swapped for a link to the data
// folder), fails a check with the reason: nothing in it is read, and nothing is reported as
// deleted, by the check or by the watcher's start.
TEST_F(DriftHostileReads, AProjectFolderThatCannotBeOpenedFailsTheCheckWithTheReason) {
  const fs::path project = temp_.path() / "work" / "project";
  test::write_text_file(project / "CLAUDE.md", "# inside\n");
  const std::string id = save_project(project);
  track(id, project, "CLAUDE.md");
  test::write_text_file(data_dir() / "CLAUDE.md", test::canary_text());
  const auto expect_failure = [&](const std::string& reason) {
    for (const char* command : {"refresh_drift_for_project", "check_drift_for_project"}) {
      SCOPED_TRACE(command);
      const std::string text = err(command, {{"projectId", id}});
      EXPECT_EQ(text.rfind("Drift was not checked: ", 0), 0u) << text;
      EXPECT_NE(text.find(reason), std::string::npos) << text;
    }
  };
  fs::rename(project, temp_.path() / "work" / "moved");
  expect_failure(project.string() + " does not exist");
  fs::create_directory_symlink(data_dir(), project);
  expect_failure("Refused to use " + project.string() + " as a project folder");
  ok("start_drift_watcher");
  ok("stop_drift_watcher");
  EXPECT_EQ(events_of(id), Json::array());
  EXPECT_EQ(stored_texts(state()).find(kOutsideCanary), std::string::npos);
}

// The start used to read a tracked link to /proc/self/pagemap to its end (minutes): it is
// refused at once now, and the watcher watches the rest as before.
class DriftProcLink : public test::DriftFixture {};

TEST_F(DriftProcLink, ATrackedLinkToAProcFileLetsTheStartReturnAndIsNeverRead) {
  fs::remove(web_ / "CLAUDE.md");
  fs::create_symlink("/proc/self/pagemap", web_ / "CLAUDE.md");
  ok("start_drift_watcher");  // returns: the link is judged before anything is opened for reading
  test::write_file(web_ / "GEMINI.md", "# Gemini\nafter the start\n");
  EXPECT_EQ(await_event("GEMINI.md")["kind"], "modified");
  EXPECT_TRUE(event_for(events(), "CLAUDE.md").is_null());
  EXPECT_EQ(item("CLAUDE.md")["content_text"], "# Web\n\nUse pnpm.\n");
}

// The project folder, a folder in it and a tracked file name are each exchanged with a link
// out in a loop while the watcher starts and refreshes run: whatever each check found, no text
// from outside reaches the database or a reply.
class DriftSwapRaces : public test::DriftFixture {};

TEST_F(DriftSwapRaces, NoSwapLetsAnOutsideTextIntoTheDatabase) {
  const fs::path outside = temp_.path() / "outside";
  // Where each swapped link leads, files named like the tracked ones hold the canary. The
  // project folder's link leads to the data folder, which the project-folder rule refuses.
  for (const char* rel : {"CLAUDE.md", "AGENTS.md", "GEMINI.md", ".claude/commands/deploy.md"})
    test::write_text_file(data_dir() / rel, test::canary_text());
  for (const char* rel : {"commands/deploy.md", "skills/pdf/SKILL.md"})
    test::write_text_file(outside / rel, test::canary_text());
  test::write_text_file(outside / "secret", test::canary_text());
  const std::vector<test::SwapCase> swaps = {
      {"the project folder", web_, data_dir()},
      {"a folder in it", web_ / ".claude", outside},
      {"a tracked file", web_ / "CLAUDE.md", outside / "secret"},
  };
  for (const test::SwapCase& s : swaps) {
    SCOPED_TRACE(s.name);
    std::string replies = test::replies_while_swapped(s, 12, [&] {
      // A check that met the project folder swapped fails; its words name no outside text either.
      const Outcome refreshed = call("refresh_drift_for_project", {{"projectId", project_id_}});
      std::string reply = refreshed.text.empty() ? dump_json(refreshed.value) : refreshed.text;
      ok("start_drift_watcher");
      ok("stop_drift_watcher");
      return reply;
    });
    replies += dump_json(events(false));
    EXPECT_EQ(replies.find(kOutsideCanary), std::string::npos);
    EXPECT_EQ(stored_texts(state()).find(kOutsideCanary), std::string::npos);
    EXPECT_EQ(stored_texts(state()).find(sha256_hex(test::canary_text())), std::string::npos);
  }
  EXPECT_EQ(test::read_text_file(outside / "secret"), test::canary_text());
}

}  // namespace
}  // namespace dm
