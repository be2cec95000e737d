#include "drift/watcher.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "drift/drift_fixture.h"
#include "util/git.h"
#include "util/log.h"
#include "util/sha256.h"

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

TEST_F(DriftWatcherTest, ChangingBackAfterAnEventAddsAndClosesNothing) {
  write_file(web_ / "CLAUDE.md", "changed\n");
  const Json e = await_event("CLAUDE.md");
  write_file(web_ / "CLAUDE.md", kClaudeText);
  fence();
  const Json open = events();
  EXPECT_EQ(event_for(open, "CLAUDE.md"), e);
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
  EXPECT_EQ(event_for(events(), "AGENTS.md"), deleted);  // still the one open event

  ok("mark_drift_resolved", {{"eventId", deleted["id"]}, {"resolution", "keep_current"}});
  write_file(web_ / "AGENTS.md", "# Agents\n\nagain, edited\n");
  const Json modified = await_event("AGENTS.md");
  EXPECT_EQ(modified["kind"], "modified");
  EXPECT_EQ(modified["new_text"], "# Agents\n\nagain, edited\n");
}

TEST_F(DriftWatcherTest, ANewFileIsCheckedWhenItsWriterClosesItNotMidWrite) {
  ok("stop_drift_watcher");
  fs::remove(web_ / "CLAUDE.md");  // gone while nobody watched
  ok("start_drift_watcher");
  {
    // A slow writer: created, half written, a pause longer than the batch window, the rest.
    std::ofstream out(web_ / "CLAUDE.md", std::ios::binary);
    out << "first half\n" << std::flush;
    std::this_thread::sleep_for(kDriftBatchWindow * 3);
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
  write_file(web_ / "CLAUDE.md", "while stopped\n");
  ok("start_drift_watcher");
  ok("start_drift_watcher");
  fence();
  EXPECT_TRUE(event_for(events(), "CLAUDE.md").is_null()) << "a change made while stopped is not seen by the watcher";
  EXPECT_EQ(events().size(), 1u);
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

// The batch step on its own: what a window of events makes the watcher check.
class DriftWatchBatch : public test::DriftFixture {};

TEST_F(DriftWatchBatch, AnOverflowRechecksEveryTrackedFile) {
  write_file(web_ / "CLAUDE.md", "changed unseen\n");
  fs::remove(web_ / ".windsurf" / "rules" / "rules.md");
  WatchBatch batch;
  batch.overflow = true;  // no path at all: the kernel dropped them
  handle_watch_batch(*state().db, batch);
  const Json open = events();
  ASSERT_EQ(open.size(), 2u) << open.dump();
  EXPECT_EQ(event_for(open, "CLAUDE.md")["kind"], "modified");
  EXPECT_EQ(event_for(open, ".windsurf/rules/rules.md")["kind"], "deleted");
}

TEST_F(DriftWatchBatch, AFolderGoneChecksItsFilesOnlyAndAPathTrackedTwiceDriftsInBoth) {
  // A folder moved away: its files are gone; a file elsewhere that changed is not looked at.
  fs::rename(web_ / ".claude" / "commands", temp_.path() / "moved-commands");
  write_file(web_ / "GEMINI.md", "not in the batch\n");
  WatchBatch gone;
  gone.gone_folders.insert(web_ / ".claude" / "commands");
  handle_watch_batch(*state().db, gone);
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
  WatchBatch changed;
  changed.paths.insert((web_ / "CLAUDE.md").string());
  handle_watch_batch(*state().db, changed);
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
  const auto registered = register_watch_folders(
      {a / "one.md", a / "two.md", dir.path() / "gone" / "x.md", b / "three.md", c / "four.md", "plain.md"},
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
