// Checklist state: transitions of a registered project's findings across scans, with a wall
// clock the test moves (snooze edges, the seven-day window, a clock that goes back).
#include "health/checklist.h"

#include <gtest/gtest.h>

#include "health/health_fixture.h"
#include "support/test_env.h"

namespace dm::test {
namespace {

// Each test starts from an empty folder registered as a "claude" project, so the first scan finds
// exactly no-project-context and no-claude-dir, and only the test moves the clock.
class Checklist : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // The folder is created before add_project so that the registered path exists on disk.
    dir_ = temp_.path() / "work" / "app";
    fs::create_directories(dir_);
    path_ = dir_.string();
    ok("add_project", {{"name", "app"}, {"path", path_}, {"platform", "claude"}});
  }

  // The lambda reads now_ on every call, so an advance() made after clock() still reaches later
  // calls; it captures this and must not outlive the fixture.
  health::WallClock clock() {
    return [this] { return now_; };
  }
  // Each call records a scan at now_, and per-finding state carries over between calls, which is
  // what the later scans in each test check.
  health::ChecklistSnapshot scan() { return health::project_checklist(state(), path_, clock()); }
  // Negative values are allowed; the clock-going-back test uses one to step back an hour.
  void advance(int64_t seconds) { now_.seconds += seconds; }

  // Keeps the snapshot's order, so the comparisons below check the order as well as the ids.
  static std::vector<std::string> ids(const std::vector<health::ChecklistItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.finding.rule_id);
    return out;
  }

  fs::path dir_;
  std::string path_;
  // Every expected timestamp is derived from this start: for example, advance(60) gives
  // 10:01:00+00:00.
  UtcTime now_ = *parse_rfc3339("2026-03-01T10:00:00+00:00");
};

TEST_F(Checklist, FirstScanListsEveryFindingOpen) {
  const auto snap = scan();
  EXPECT_EQ(ids(snap.open), (std::vector<std::string>{"no-project-context", "no-claude-dir"}));
  EXPECT_EQ(snap.open[0].status, "open");
  EXPECT_EQ(snap.open[0].first_seen_at, "2026-03-01T10:00:00+00:00");
  EXPECT_EQ(snap.open[0].first_seen_at, snap.open[0].last_seen_at);
  // The summary counts open items by severity: no-project-context is the critical one and
  // no-claude-dir the warning.
  EXPECT_EQ(snap.summary.critical, 1u);
  EXPECT_EQ(snap.summary.warning, 1u);
  advance(60);
  const auto again = scan();
  EXPECT_EQ(again.open[0].first_seen_at, "2026-03-01T10:00:00+00:00");
  EXPECT_EQ(again.open[0].last_seen_at, "2026-03-01T10:01:00+00:00");
}

// A one-hour snooze taken at 10:00:00 ends at 11:00:00. At 3599 seconds the finding is still
// snoozed, and at exactly 3600 it is open again.
TEST_F(Checklist, SnoozeEndsExactlyAtItsTime) {
  scan();
  health::snooze_check_at(state(), path_, "no-claude-dir", 1, clock());
  auto snap = scan();
  EXPECT_EQ(ids(snap.snoozed), (std::vector<std::string>{"no-claude-dir"}));
  EXPECT_EQ(snap.snoozed[0].snoozed_until, "2026-03-01T11:00:00+00:00");
  EXPECT_EQ(snap.summary.snoozed, 1u);
  // The snoozed warning no longer counts among the open severities.
  EXPECT_EQ(snap.summary.warning, 0u);
  advance(3599);
  EXPECT_EQ(ids(scan().snoozed), (std::vector<std::string>{"no-claude-dir"}));
  advance(1);  // the snooze time itself: back to open, its time cleared
  snap = scan();
  EXPECT_TRUE(snap.snoozed.empty());
  EXPECT_EQ(ids(snap.open), (std::vector<std::string>{"no-project-context", "no-claude-dir"}));
  // snoozed_until is optional and is empty once the item reopens.
  EXPECT_FALSE(snap.open[1].snoozed_until);
}

TEST_F(Checklist, DismissedStaysHiddenAndIsNeverResolved) {
  scan();
  health::dismiss_check_at(state(), path_, "no-project-context", clock());
  advance(10);
  auto snap = scan();
  EXPECT_EQ(ids(snap.open), (std::vector<std::string>{"no-claude-dir"}));
  EXPECT_TRUE(snap.snoozed.empty());
  // This file makes no-project-context disappear from the scan, but a dismissed finding is not
  // moved to recently_resolved.
  put(dir_ / "CLAUDE.md", "# app\n");  // the dismissed finding goes away
  advance(10);
  snap = scan();
  EXPECT_TRUE(snap.recently_resolved.empty());
  // After undo the finding is tracked normally again, so removing the file reopens it.
  health::undo_check(state(), path_, "no-project-context");
  fs::remove(dir_ / "CLAUDE.md");
  advance(10);
  EXPECT_EQ(ids(scan().open), (std::vector<std::string>{"no-project-context", "no-claude-dir"}));
}

TEST_F(Checklist, FixedFindingsAreResolvedForSevenDays) {
  scan();
  fs::create_directories(dir_ / ".claude");
  advance(60);
  auto snap = scan();
  ASSERT_EQ(snap.recently_resolved.size(), 1u);
  EXPECT_EQ(snap.recently_resolved[0].rule_id, "no-claude-dir");
  EXPECT_EQ(snap.recently_resolved[0].title, "No .claude directory");
  EXPECT_EQ(snap.recently_resolved[0].severity, health::CheckSeverity::Warning);
  EXPECT_EQ(snap.recently_resolved[0].resolved_at, "2026-03-01T10:01:00+00:00");
  EXPECT_EQ(snap.summary.resolved_7d, 1u);
  // Resolved at 10:01:00; 604800 seconds later is 2026-03-08T10:01:00, and the window includes
  // that instant. One second more drops it.
  advance(7 * 24 * 3600);  // exactly seven days later: still listed
  EXPECT_EQ(scan().recently_resolved.size(), 1u);
  advance(1);
  EXPECT_TRUE(scan().recently_resolved.empty());
  // Reported again: open, with its resolution cleared.
  fs::remove(dir_ / ".claude");
  advance(1);
  snap = scan();
  EXPECT_EQ(ids(snap.open), (std::vector<std::string>{"no-project-context", "no-claude-dir"}));
}

// A scan whose time falls before the previous scan is stamped one nanosecond after it. That stamp
// is used both as resolved_at and as last_seen_at for the finding still open.
TEST_F(Checklist, ClockGoingBackStillResolvesWhatWasFixed) {
  scan();
  fs::create_directories(dir_ / ".claude");
  advance(-3600);
  const auto snap = scan();
  // The scan counts as just after the previous one, so the fixed finding is resolved.
  ASSERT_EQ(snap.recently_resolved.size(), 1u);
  EXPECT_EQ(snap.recently_resolved[0].rule_id, "no-claude-dir");
  EXPECT_EQ(snap.recently_resolved[0].resolved_at, "2026-03-01T10:00:00.000000001+00:00");
  EXPECT_EQ(snap.open[0].last_seen_at, "2026-03-01T10:00:00.000000001+00:00");
}

TEST_F(Checklist, SnoozeRangeAndUnknownRules) {
  scan();
  // Each value, including both int64 extremes, must throw with a message naming the hours;
  // ADD_FAILURE records any value that did not throw.
  for (int64_t hours : {int64_t{70'000'000}, int64_t{-20'000'000}, INT64_MAX, INT64_MIN}) {
    try {
      health::snooze_check_at(state(), path_, "no-claude-dir", hours, clock());
      ADD_FAILURE() << hours;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), fmt::format("snooze duration out of range: {} hours", hours));
    }
  }
  // A negative snooze lies in the past: the next scan opens it again.
  health::snooze_check_at(state(), path_, "no-claude-dir", -1, clock());
  EXPECT_TRUE(scan().snoozed.empty());
  // A rule never recorded: nothing changes and nothing fails.
  health::snooze_check_at(state(), path_, "no-mcp-config", 24, clock());
  health::dismiss_check_at(state(), path_, "no-mcp-config", clock());
  EXPECT_EQ(scan().open.size(), 2u);
}

// A folder that is not registered has no checklist: reading it is a normal, empty answer that
// says so; the actions, which change a row, still fail.
TEST_F(Checklist, AnUnregisteredFolderReadsAsAnEmptyUnregisteredChecklist) {
  const fs::path other = temp_.path() / "other";
  fs::create_directories(other);
  const Json snap = ok("get_project_checklist", {{"projectPath", other.string()}});
  EXPECT_EQ(snap["registered"], false);
  EXPECT_EQ(snap["project_id"], "");
  EXPECT_EQ(snap["project_path"], other.string());
  EXPECT_TRUE(snap["open"].empty());
  EXPECT_TRUE(snap["snoozed"].empty());
  EXPECT_TRUE(snap["recently_resolved"].empty());
  EXPECT_EQ(snap["summary"]["critical"], 0);
  EXPECT_EQ(ok("get_project_checklist", {{"projectPath", path_}})["registered"], true);
  // Nothing was recorded for the unregistered folder.
  EXPECT_EQ(state().lock_db()->query_int64("SELECT COUNT(*) FROM project_check_states"), 2);
  // A path that is missing is an error, unlike an existing folder that is not registered.
  EXPECT_EQ(err("get_project_checklist", {{"projectPath", (temp_.path() / "missing").string()}}),
            "Path does not exist: " + (temp_.path() / "missing").string());
}

TEST_F(Checklist, CommandsNeedARegisteredProject) {
  const fs::path other = temp_.path() / "other";
  fs::create_directories(other);
  // The message carries the project lookup's own error text after the path.
  EXPECT_EQ(err("dismiss_check", {{"projectPath", other.string()}, {"ruleId", "x"}}),
            "project not found for path " + other.string() + ": Query returned no rows");
  const Json snap = ok("get_project_checklist", {{"projectPath", path_}});
  EXPECT_EQ(snap["open"][0]["rule_id"], "no-project-context");
  EXPECT_EQ(snap["open"][0]["status"], "open");
  EXPECT_TRUE(
      ok("snooze_check", {{"projectPath", path_}, {"ruleId", "no-claude-dir"}, {"durationHours", 24}}).is_null());
  EXPECT_EQ(ok("get_project_checklist", {{"projectPath", path_}})["summary"]["snoozed"], 1);
  ok("undo_check_action", {{"projectPath", path_}, {"ruleId", "no-claude-dir"}});
  EXPECT_EQ(ok("get_project_checklist", {{"projectPath", path_}})["summary"]["snoozed"], 0);
}

}  // namespace
}  // namespace dm::test
