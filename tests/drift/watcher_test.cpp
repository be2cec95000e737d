#include "drift/watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "drift/drift_fixture.h"
#include "drift/tracked_files.h"
#include "util/git.h"
#include "util/log.h"
#include "util/sha256.h"
#include "util/time.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::write_file;

constexpr std::string_view kClaudeText = "# Web\n\nUse pnpm.\n";

class DriftWatcherTest : public test::DriftFixture {
 protected:
  void SetUp() override {
    DriftFixture::SetUp();
    ok("start_drift_watcher");
  }
  // A later change to a tracked file whose event proves every earlier change was handled.
  Json fence(std::string_view text = "# Gemini\nfence\n") {
    write_file(web_ / "GEMINI.md", text);
    return await_event("GEMINI.md");
  }
};

TEST_F(DriftWatcherTest, SaveInPlaceRecordsOneModifiedEventAndTheHashFollowsTheFile) {
  const Json before = item("CLAUDE.md");
  write_file(web_ / "CLAUDE.md", "# Web\n\nUse npm.\n");
  const Json e = await_event("CLAUDE.md");
  EXPECT_EQ(e["kind"], "modified");
  EXPECT_EQ(e["inventory_item_id"], before["id"]);
  EXPECT_EQ(e["prev_hash"], sha256_hex(kClaudeText));
  EXPECT_EQ(e["new_hash"], sha256_hex("# Web\n\nUse npm.\n"));
  EXPECT_EQ(e["new_text"], "# Web\n\nUse npm.\n");
  EXPECT_EQ(e["new_too_large"], false);
  EXPECT_TRUE(e["resolved_at"].is_null());
  const Json after = item("CLAUDE.md");
  EXPECT_EQ(after["content_hash"], e["new_hash"]);
  EXPECT_EQ(after["size_bytes"], 16);
  EXPECT_EQ(after["content_text"], kClaudeText);  // the accepted text stays
  fence();
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(DriftWatcherTest, RenameOverATrackedNameCountsAsAChange) {
  save_by_rename(web_ / ".claude" / "commands" / "deploy.md", "# Deploy\n\nShip it on Fridays.\n");
  const Json e = await_event(".claude/commands/deploy.md");
  EXPECT_EQ(e["kind"], "modified");
  EXPECT_EQ(e["new_text"], "# Deploy\n\nShip it on Fridays.\n");
}

TEST_F(DriftWatcherTest, TwoSavesInsideOneWindowGiveOneEventWithTheLastContent) {
  write_file(web_ / "CLAUDE.md", "first\n");
  save_by_rename(web_ / "CLAUDE.md", "second\n");
  const Json e = await_event("CLAUDE.md");
  EXPECT_EQ(e["new_text"], "second\n");
  fence();
  Json all = events(false);
  EXPECT_EQ(all.size(), 2u) << all.dump();
}

// Changed back by hand: the open event stays open (it is the user's to resolve) and shows what
// the file holds now.
TEST_F(DriftWatcherTest, ChangingBackAfterAnEventAddsAndClosesNothing) {
  write_file(web_ / "CLAUDE.md", "changed\n");
  const Json e = await_event("CLAUDE.md");
  write_file(web_ / "CLAUDE.md", kClaudeText);
  fence();
  const Json open = events();
  const Json now = event_for(open, "CLAUDE.md");
  EXPECT_EQ(now["id"], e["id"]);
  EXPECT_EQ(now["new_text"], kClaudeText);
  EXPECT_EQ(open.size(), 2u);
}

TEST_F(DriftWatcherTest, DeleteRecordsDeletedAndLeavesTheRowAlone) {
  const Json before = item("AGENTS.md");
  fs::remove(web_ / "AGENTS.md");
  const Json e = await_event("AGENTS.md");
  EXPECT_EQ(e["kind"], "deleted");
  EXPECT_EQ(e["prev_hash"], before["content_hash"]);
  EXPECT_TRUE(e["new_hash"].is_null());
  EXPECT_TRUE(e["new_text"].is_null());
  EXPECT_EQ(item("AGENTS.md"), before);
}

TEST_F(DriftWatcherTest, RecreateAfterTheWindowKeepsTheOpenEventUntilResolved) {
  fs::remove(web_ / "AGENTS.md");
  const Json deleted = await_event("AGENTS.md");
  write_file(web_ / "AGENTS.md", "# Agents\n\nback again\n");
  fence();
  // Still the one open event, following its file: made again, it shows what is there now.
  const Json back = event_for(events(), "AGENTS.md");
  EXPECT_EQ(back["id"], deleted["id"]);
  EXPECT_EQ(back["kind"], "modified");
  EXPECT_EQ(back["new_text"], "# Agents\n\nback again\n");

  // Resolved: the row keeps its text and its hash follows the file, so nothing new is raised.
  ok("mark_drift_resolved", {{"eventId", deleted["id"]}, {"resolution", "keep_current"}});
  EXPECT_TRUE(event_for(events(), "AGENTS.md").is_null());
}

// Each time the window regains focus the watcher starts and compares every tracked file: a
// deletion the user resolved, either way, is not raised again while the file stays missing, nor
// by a refresh. A file that comes back is judged as any change: with other bytes it is an event;
// with the accepted bytes it is none, and a deletion after that is a new one.
TEST_F(DriftWatcherTest, AResolvedDeletionStaysResolvedWhileTheFileStaysMissing) {
  struct Case {
    std::string rel;
    std::string resolution;
    bool back_as_accepted;
  };
  for (const Case& c :
       {Case{"AGENTS.md", "keep_current", false}, Case{".cursor/rules/rules-style.mdc", "take_from_disk", true},
        Case{"GEMINI.md", "take_from_disk", false}, Case{".claude/commands/deploy.md", "keep_current", true}}) {
    SCOPED_TRACE(c.rel + " " + c.resolution);
    const fs::path file = web_ / c.rel;
    const std::string accepted = item(c.rel)["content_text"];
    fs::remove(file);
    const Json gone = await_event(c.rel);
    ASSERT_EQ(gone["kind"], "deleted");
    ok("mark_drift_resolved", {{"eventId", gone["id"]}, {"resolution", c.resolution}});
    for (int focus = 0; focus < 6; ++focus) {
      ok("stop_drift_watcher");
      ok("start_drift_watcher");
      ok("refresh_drift_for_project", {{"projectId", project_id_}});
    }
    size_t raised = 0;
    for (const auto& e : events(false)) raised += e["rel_path"] == c.rel ? 1 : 0;
    EXPECT_EQ(raised, 1u);
    EXPECT_TRUE(event_for(events(), c.rel).is_null()) << event_for(events(), c.rel).dump();

    if (c.back_as_accepted) {
      write_file(file, accepted);
      EXPECT_TRUE(event_for(ok("refresh_drift_for_project", {{"projectId", project_id_}}), c.rel).is_null());
      fs::remove(file);
      EXPECT_EQ(await_event(c.rel)["kind"], "deleted");
    } else {
      write_file(file, "back with other bytes\n");
      const Json back = await_event(c.rel);
      EXPECT_EQ(back["kind"], "modified");
      EXPECT_EQ(back["new_text"], "back with other bytes\n");
    }
  }
}

// An open event follows its file until it is resolved: a later outside change replaces the text
// it captured (a writer that truncated first is seen whole in the end), while the application's
// own save leaves the event as it was.
TEST_F(DriftWatcherTest, AnOpenEventFollowsOutsideChangesButNotTheApplicationsOwnWrites) {
  write_file(web_ / "CLAUDE.md", "");
  const Json torn = await_event("CLAUDE.md");
  ASSERT_EQ(torn["new_text"], "");
  const std::string outside = "# Web\n\nthe whole outside text\n";
  write_file(web_ / "CLAUDE.md", outside);
  Json followed;
  EXPECT_TRUE(eventually([&] {
    followed = event_for(events(), "CLAUDE.md");
    return followed["new_text"] == outside;
  })) << followed.dump();
  EXPECT_EQ(followed["id"], torn["id"]);
  EXPECT_EQ(followed["prev_hash"], sha256_hex(kClaudeText));
  EXPECT_EQ(followed["new_hash"], sha256_hex(outside));

  ok("write_artifact_content", {{"filePath", (web_ / "CLAUDE.md").string()}, {"content", "# Web\n\nsaved\n"}});
  fence();
  EXPECT_EQ(event_for(events(), "CLAUDE.md"), followed);
  EXPECT_EQ(item("CLAUDE.md")["content_text"], kClaudeText);
}

// A tracked name that is a link into another folder (GEMINI.md -> config/GEMINI.md): the folder
// of the file it leads to is watched, so an outside edit there is the tracked file's drift, and
// the application's save through the link is not.
TEST_F(DriftWatcherTest, TheFolderOfATrackedLinksTargetIsWatched) {
  ok("stop_drift_watcher");
  write_file(web_ / "config" / "GEMINI.md", "# Gemini in config\n");
  fs::remove(web_ / "GEMINI.md");
  fs::create_symlink("config/GEMINI.md", web_ / "GEMINI.md");
  ok("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", scan_web()}});
  ok("start_drift_watcher");

  ok("write_artifact_content", {{"filePath", (web_ / "GEMINI.md").string()}, {"content", "# Gemini saved\n"}});
  write_file(web_ / "config" / "GEMINI.md", "# Gemini edited outside\n");
  const Json e = await_event("GEMINI.md");
  EXPECT_EQ(e["new_text"], "# Gemini edited outside\n");
  EXPECT_EQ(e["prev_hash"], sha256_hex("# Gemini saved\n"));
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(DriftWatcherTest, ANewFileIsCheckedWhenItsWriterClosesItNotMidWrite) {
  ok("stop_drift_watcher");
  fs::remove(web_ / "CLAUDE.md");  // gone while nobody watched: found by the start
  ok("start_drift_watcher");
  const Json gone = event_for(events(), "CLAUDE.md");
  EXPECT_EQ(gone["kind"], "deleted");
  ok("mark_drift_resolved", {{"eventId", gone["id"]}, {"resolution", "keep_current"}});
  {
    // A slow writer: created, half written, a pause longer than the batch window, the rest.
    std::ofstream out(web_ / "CLAUDE.md", std::ios::binary);
    out << "first half\n" << std::flush;
    std::this_thread::sleep_for(drift::kDriftBatchWindow * 3);
    out << "second half\n";
  }
  const Json e = await_event("CLAUDE.md");
  EXPECT_EQ(e["kind"], "modified");
  EXPECT_EQ(e["new_text"], "first half\nsecond half\n");
}

TEST_F(DriftWatcherTest, UntrackedSiblingsAndExcludedItemsWriteNothing) {
  ok("set_inventory_inclusion", {{"itemId", item_id("CLAUDE.md")}, {"included", false}});
  ok("stop_drift_watcher");
  ok("start_drift_watcher");
  write_file(web_ / "notes.md", "not tracked\n");
  write_file(web_ / "CLAUDE.md", "excluded now\n");
  fence();
  const Json all = events(false);
  ASSERT_EQ(all.size(), 1u) << all.dump();
  EXPECT_EQ(all[0]["rel_path"], "GEMINI.md");
  EXPECT_EQ(item("CLAUDE.md")["content_hash"], sha256_hex(kClaudeText));
}

TEST_F(DriftWatcherTest, StartTwiceKeepsTheWatcherAndStopThenStartWatchesAgain) {
  ok("start_drift_watcher");  // no second watcher: one change still gives one event
  ok("stop_drift_watcher");
  EXPECT_EQ(ok("stop_drift_watcher"), Json(nullptr));  // idle stop answers null
  ok("start_drift_watcher");
  ok("start_drift_watcher");
  fence();
  EXPECT_EQ(events().size(), 1u);
}

// The window in the background stops the watcher; what changed meanwhile is found by the next
// start before it returns, recorded as an event would record it, and announced.
TEST_F(DriftWatcherTest, ChangesMadeWhileStoppedAreRecordedByTheNextStart) {
  ok("stop_drift_watcher");
  {
    auto db = state().lock_db();  // a row stored before texts were kept
    db->prepare("UPDATE inventory_items SET content_text = NULL WHERE rel_path = 'GEMINI.md'").execute();
  }
  const Json gemini_before = item("GEMINI.md");
  write_file(web_ / "CLAUDE.md", "edited in another editor\n");
  fs::remove(web_ / "AGENTS.md");
  // Things no read may block on or run away with: skipped, never reported.
  fs::remove(web_ / ".cursor" / "rules" / "rules-style.mdc");
  ASSERT_EQ(::mkfifo((web_ / ".cursor" / "rules" / "rules-style.mdc").c_str(), 0644), 0);
  fs::remove(web_ / ".claude" / "commands" / "deploy.md");
  fs::create_symlink("/dev/zero", web_ / ".claude" / "commands" / "deploy.md");
  const size_t announced_before = host_.events().size();
  ok("start_drift_watcher");

  struct Case {
    std::string rel;
    std::optional<std::string> kind;  // none: no event
  };
  const Json open = events();  // read at once: the start has recorded them already
  for (const Case& c : std::vector<Case>{{"CLAUDE.md", "modified"},
                                         {"AGENTS.md", "deleted"},
                                         {"GEMINI.md", std::nullopt},
                                         {".windsurf/rules/rules.md", std::nullopt},
                                         {".cursor/rules/rules-style.mdc", std::nullopt},
                                         {".claude/commands/deploy.md", std::nullopt}}) {
    SCOPED_TRACE(c.rel);
    const Json e = event_for(open, c.rel);
    if (!c.kind) {
      EXPECT_TRUE(e.is_null()) << e.dump();
      continue;
    }
    ASSERT_FALSE(e.is_null());
    EXPECT_EQ(e["kind"], *c.kind);
  }
  EXPECT_EQ(open.size(), 2u) << open.dump();
  EXPECT_EQ(event_for(open, "CLAUDE.md")["new_text"], "edited in another editor\n");
  EXPECT_EQ(item("CLAUDE.md")["content_hash"], sha256_hex("edited in another editor\n"));
  // An unchanged row without text gets it filled in, and nothing else of it changes.
  const Json gemini = item("GEMINI.md");
  EXPECT_EQ(gemini["content_text"], "# Gemini\n");
  EXPECT_EQ(gemini["content_hash"], gemini_before["content_hash"]);

  Json announced;
  const auto emitted = host_.events();
  for (size_t i = announced_before; i < emitted.size(); ++i)
    if (emitted[i].first == drift::kDriftRecordedEvent && announced.is_null()) announced = emitted[i].second;
  EXPECT_EQ(announced, Json({{"count", 2}, {"project_ids", Json::array({project_id_})}}));

  // And it watches from then on.
  EXPECT_EQ(fence()["kind"], "modified");
}

TEST_F(DriftWatcherTest, OddThingsAtTrackedPathsNeverStopTheWatcher) {
  // A FIFO where a file was: unreadable, skipped, and nothing blocks on it.
  fs::remove(web_ / "CLAUDE.md");
  ASSERT_EQ(::mkfifo((web_ / "CLAUDE.md").c_str(), 0644), 0);
  // A folder where a file was: skipped too.
  fs::remove(web_ / ".claude" / "commands" / "deploy.md");
  fs::create_directory(web_ / ".claude" / "commands" / "deploy.md");
  // A link to nothing: the file is gone.
  fs::remove(web_ / "AGENTS.md");
  fs::create_symlink(web_ / "missing.md", web_ / "AGENTS.md");
  // The link's creation is checked a window later, as any new entry that was not written.
  EXPECT_EQ(await_event("AGENTS.md")["kind"], "deleted");
  fence();
  const Json open = events();
  EXPECT_TRUE(event_for(open, ".claude/commands/deploy.md").is_null());
  // The FIFO's removal and creation can fall in separate windows: either nothing, or the
  // deletion seen before the FIFO appeared; never a read of the FIFO.
  const Json fifo = event_for(open, "CLAUDE.md");
  EXPECT_TRUE(fifo.is_null() || fifo["kind"] == "deleted") << fifo.dump();
}

TEST_F(DriftWatcherTest, RemovingATrackedFolderRecordsEachFileInItAsDeleted) {
  fs::remove_all(web_ / ".claude" / "commands");
  await_event(".claude/commands/deploy.md");
  const Json e = await_event(".claude/commands/run-command.md");
  EXPECT_EQ(e["kind"], "deleted");
  // The other folders are still watched.
  fence();
}

TEST_F(DriftWatcherTest, GitCheckoutOfAnotherBranchIsSeenFileByFile) {
  ok("stop_drift_watcher");
  fs::remove_all(web_ / ".git");
  auto git = [&](std::vector<std::string> args) {
    auto r = run_git(web_, args);
    ASSERT_EQ(r.exit_code, 0) << git_failure_text(r);
  };
  git({"init", "-q", "-b", "main"});
  git({"-c", "user.name=t", "-c", "user.email=t@example.com", "add", "-A"});
  git({"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "base"});
  git({"checkout", "-q", "-b", "other"});
  write_file(web_ / "CLAUDE.md", "# Web\n\nOn the other branch.\n");
  fs::remove(web_ / "AGENTS.md");
  git({"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-a", "-m", "other"});
  git({"checkout", "-q", "main"});
  ok("start_drift_watcher");

  git({"checkout", "-q", "other"});
  EXPECT_EQ(await_event("CLAUDE.md")["new_text"], "# Web\n\nOn the other branch.\n");
  EXPECT_EQ(await_event("AGENTS.md")["kind"], "deleted");
  fence();
  EXPECT_EQ(events().size(), 3u);
}

// Content changes that no close-after-write reports: each is recorded once, with the whole
// content, while the handle or the mapping is still open.
TEST_F(DriftWatcherTest, ChangesWithoutACloseAreRecordedOnceWithTheirWholeContent) {
  struct Case {
    std::string rel;
    std::string expected;
    // Changes the file and answers what to release once the event is seen.
    std::function<std::function<void()>(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"CLAUDE.md", "",
       [](const fs::path& p) {
         EXPECT_EQ(::truncate(p.c_str(), 0), 0);  // by name: no open, no close
         return std::function<void()>([] {});
       }},
      {"AGENTS.md", "one\ntwo\n",
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC);
         EXPECT_GE(fd, 0);
         EXPECT_EQ(::write(fd, "one\n", 4), 4);
         EXPECT_EQ(::write(fd, "two\n", 4), 4);
         return std::function<void()>([fd] { ::close(fd); });
       }},
      {".windsurf/rules/rules.md", "# WINDSURF rules\n",
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_RDWR);
         EXPECT_GE(fd, 0);
         void* map = ::mmap(nullptr, 17, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
         EXPECT_NE(map, MAP_FAILED);
         ::close(fd);  // the mapping keeps the file open
         std::memcpy(static_cast<char*>(map) + 2, "WINDSURF", 8);
         EXPECT_EQ(::msync(map, 17, MS_SYNC), 0);
         return std::function<void()>([map] { ::munmap(map, 17); });
       }},
  };
  std::vector<std::function<void()>> release;
  for (const auto& c : cases) release.push_back(c.change(web_ / c.rel));
  for (const auto& c : cases) {
    const Json e = await_event(c.rel);
    EXPECT_EQ(e["kind"], "modified") << c.rel;
    EXPECT_EQ(e["new_text"], c.expected) << c.rel;
    EXPECT_EQ(e["new_hash"], sha256_hex(c.expected)) << c.rel;
  }
  for (const auto& r : release) r();  // the closes come after: judged again, nothing new
  fence();
  const Json all = events(false);
  EXPECT_EQ(all.size(), cases.size() + 1) << all.dump();
}

// A handle kept open across two edits: each edit, once resolved, is recorded again whole.
TEST_F(DriftWatcherTest, AHandleKeptOpenIsSeenAtEachEdit) {
  const fs::path path = web_ / "CLAUDE.md";
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "first\n", 6), 6);
  const Json first = await_event("CLAUDE.md");
  EXPECT_EQ(first["new_text"], "first\n");
  ok("mark_drift_resolved", {{"eventId", first["id"]}, {"resolution", "keep_current"}});
  ASSERT_EQ(::write(fd, "second\n", 7), 7);
  Json second;
  EXPECT_TRUE(eventually([&] {
    second = event_for(events(), "CLAUDE.md");
    return !second.is_null();
  }));
  EXPECT_NE(second["id"], first["id"]);
  EXPECT_EQ(second["new_text"], "first\nsecond\n");
  EXPECT_EQ(second["prev_hash"], sha256_hex("first\n"));
  ::close(fd);
}

// The watcher tells the interface what it recorded, once per judgement.
TEST_F(DriftWatcherTest, RecordedEventsAreAnnouncedWithTheirProjects) {
  write_file(web_ / "CLAUDE.md", "announced\n");
  write_file(web_ / "AGENTS.md", "announced too\n");
  await_event("CLAUDE.md");
  await_event("AGENTS.md");
  int64_t announced = 0;
  EXPECT_TRUE(eventually([&] {
    announced = 0;
    for (const auto& [name, payload] : host_.events()) {
      if (name != drift::kDriftRecordedEvent) continue;
      EXPECT_EQ(payload["project_ids"], Json::array({project_id_})) << payload.dump();
      announced += payload["count"].get<int64_t>();
    }
    return announced == 2;
  })) << announced;
}

// The watcher follows the inventory while it runs: no restart, no focus change.
TEST_F(DriftWatcherTest, FilesTrackedAfterTheStartAreWatchedAndUntrackedOnesDropped) {
  // Tracked later by each of the ways a file comes under watch, then edited.
  ok("set_inventory_inclusion", {{"itemId", item_id("GEMINI.md")}, {"included", false}});
  ok("stop_drift_watcher");
  ok("start_drift_watcher");
  // A project added in the wizard, in folders nothing watched before.
  const fs::path other = test::make_web_project(temp_.path() / "elsewhere");
  const std::string other_id = ok("save_scanned_project", {{"name", "other"},
                                                           {"path", other.string()},
                                                           {"hasGit", true},
                                                           {"providersJson", "[]"},
                                                           {"totalArtifacts", 0},
                                                           {"healthScore", nullptr}})
                                   .get<std::string>();
  ok("upsert_inventory_from_scan",
     {{"projectId", other_id}, {"scanResult", ok("scan_project", {{"path", other.string()}})}});
  // Inclusion switched on again.
  ok("set_inventory_inclusion", {{"itemId", item_id("GEMINI.md")}, {"included", true}});
  // A rescan that finds a file in a folder that did not exist at the start.
  write_file(web_ / ".claude" / "agents" / "reviewer.md", "# Reviewer\n");
  ok("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", scan_web()}});
  // Switched off while running: its edits are no longer drift.
  ok("set_inventory_inclusion", {{"itemId", item_id("CLAUDE.md")}, {"included", false}});

  struct Case {
    std::string project;
    fs::path file;
    std::string rel;
  };
  const std::vector<Case> cases = {
      {other_id, other / "AGENTS.md", "AGENTS.md"},
      {project_id_, web_ / "GEMINI.md", "GEMINI.md"},
      {project_id_, web_ / ".claude" / "agents" / "reviewer.md", ".claude/agents/reviewer.md"},
  };
  // Each edit is repeated until its event shows: the watcher takes up a change of the
  // inventory within moments, and no test waits a fixed time for it.
  for (const auto& c : cases) {
    Json found;
    EXPECT_TRUE(eventually([&] {
      write_file(c.file, "edited after the start " + std::to_string(std::rand()) + "\n");
      for (int i = 0; i < 20 && found.is_null(); ++i) {
        found = event_for(ok("get_drift_events", {{"projectId", c.project}}), c.rel);
        if (found.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return !found.is_null();
    })) << c.rel;
    EXPECT_EQ(found["kind"], "modified") << c.rel;
  }
  // Written before the fence's file, so judged no later than it.
  write_file(web_ / "CLAUDE.md", "not tracked any more\n");
  write_file(web_ / ".claude" / "commands" / "deploy.md", "# Deploy\n\nfence\n");
  await_event(".claude/commands/deploy.md");
  EXPECT_TRUE(event_for(events(), "CLAUDE.md").is_null());
}

// The batch step on its own: what a window of events makes the watcher check.
class DriftWatchBatch : public test::DriftFixture {};

TEST_F(DriftWatchBatch, AnOverflowRechecksEveryTrackedFile) {
  write_file(web_ / "CLAUDE.md", "changed unseen\n");
  fs::remove(web_ / ".windsurf" / "rules" / "rules.md");
  drift::WatchBatch batch;
  batch.overflow = true;  // no path at all: the kernel dropped them
  drift::handle_watch_batch(*state().db, drift::folder_rule_of(state()), batch);
  const Json open = events();
  ASSERT_EQ(open.size(), 2u) << open.dump();
  EXPECT_EQ(event_for(open, "CLAUDE.md")["kind"], "modified");
  EXPECT_EQ(event_for(open, ".windsurf/rules/rules.md")["kind"], "deleted");
}

TEST_F(DriftWatchBatch, AFolderGoneChecksItsFilesOnlyAndAPathTrackedTwiceDriftsInBoth) {
  // A folder moved away: its files are gone; a file elsewhere that changed is not looked at.
  fs::rename(web_ / ".claude" / "commands", temp_.path() / "moved-commands");
  write_file(web_ / "GEMINI.md", "not in the batch\n");
  drift::WatchBatch gone;
  gone.gone_folders.insert(web_ / ".claude" / "commands");
  drift::handle_watch_batch(*state().db, drift::folder_rule_of(state()), gone);
  Json open = events();
  EXPECT_EQ(open.size(), 2u) << open.dump();
  EXPECT_EQ(event_for(open, ".claude/commands/deploy.md")["kind"], "deleted");
  EXPECT_TRUE(event_for(open, "GEMINI.md").is_null());

  // A second project tracks the same file: a change of it drifts in both projects.
  // (the inventory takes the caller's project id as it is).
  const std::string second = "second-project";
  const Json scan = scan_web();
  ok("upsert_inventory_from_scan", {{"projectId", second}, {"scanResult", scan}});
  write_file(web_ / "CLAUDE.md", "edited once\n");
  drift::WatchBatch changed;
  changed.paths.insert((web_ / "CLAUDE.md").string());
  drift::handle_watch_batch(*state().db, drift::folder_rule_of(state()), changed);
  EXPECT_EQ(event_for(events(), "CLAUDE.md")["new_text"], "edited once\n");
  const Json other = ok("get_drift_events", {{"projectId", second}});
  ASSERT_EQ(other.size(), 1u) << other.dump();
  EXPECT_EQ(other[0]["rel_path"], "CLAUDE.md");
}

TEST(DriftWatchFolders, EachExistingFolderOnceAndAFailureIsLoggedWhileTheRestGoOn) {
  test::TempDir dir;
  const auto a = dir.path() / "a";
  const auto b = dir.path() / "b";
  const auto c = dir.path() / "c";
  for (const auto& f : {a, b, c}) fs::create_directories(f);
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  log::add_sink(sink);
  log::set_filter("warn");
  std::vector<fs::path> asked;
  const auto registered = drift::register_watch_folders(
      {a / "one.md", a / "two.md", dir.path() / "gone" / "x.md", b / "three.md", c / "four.md", "plain.md"},
      [](const fs::path& folder) { return fs::is_directory(folder); },
      [&](const fs::path& folder) {
        asked.push_back(folder);
        // The user's watch limit is reached at the second folder.
        return folder == b ? std::make_error_code(std::errc::no_space_on_device) : std::error_code();
      });
  log::set_filter("");
  log::remove_sink(sink);
  EXPECT_EQ(asked, (std::vector<fs::path>{a, b, c}));
  EXPECT_EQ(registered, (std::vector<fs::path>{a, c}));
  EXPECT_NE(captured.str().find("could not watch " + b.string() + ": No space left on device"), std::string::npos)
      << captured.str();
}

}  // namespace
}  // namespace dm
