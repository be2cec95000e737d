// Ingestion end to end: the driver over a generated home, incremental reading, the settings
// gate and the Cursor stores.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "db/io_fault_vfs.h"
#include "generator.h"
#include "sessions/cursor_store.h"
#include "sessions/ingest.h"
#include "sessions/session_support.h"
#include "sessions/transcript_reader.h"
#include "util/files.h"
#include "util/io_faults.h"
#include "util/sha256.h"

namespace dm::test {
namespace {

namespace fs = std::filesystem;
using sessions::SessionIngestProgress;

// Keeps only the payloads of session:ingest_progress events, in the order the host recorded them,
// so tests can check the sequence the ingest command sent.
std::vector<Json> progress_events(RecordingHost& host) {
  std::vector<Json> out;
  for (auto& [name, payload] : host.events())
    if (name == "session:ingest_progress") out.push_back(payload);
  return out;
}

// Adds nothing to SessionFixture; each test uses the fixture's home, database and recording host,
// and runs ingestion through ok().
class SessionIngest : public SessionFixture {};

TEST_F(SessionIngest, GeneratedHomeGivesTheCountsItsGeneratorExpects) {
  // The generator writes a seeded home (seed 42, 27 files, 3 << 20 = 3,145,728 bytes, 3
  // workspaces) and returns the counts a correct ingestion must report, so the checks below
  // compare against those counts and not against fixed numbers.
  session_fixture::Options o;
  o.home = home();
  o.seed = 42;
  o.files = 27;
  o.bytes = 3 << 20;
  o.workspaces = 3;
  const auto want = session_fixture::generate(o);

  const Json r = ok("ingest_session_data");
  EXPECT_EQ(r["transcripts_seen"], want.claude_seen + want.cursor_seen);
  EXPECT_EQ(r["transcripts_new_or_changed"], want.claude_changed + want.cursor_changed);
  EXPECT_EQ(r["invocations_recorded"], want.invocations);
  EXPECT_EQ(r["prompts_recorded"], want.claude_prompts + want.cursor_prompts);
  // The error order is fixed: the Claude pipe transcript fails before the Cursor store that is not
  // SQLite, so index 0 and index 1 are checked by their text. The pipe is refused at offset 0,
  // before anything is read from it.
  ASSERT_EQ(r["errors"].size(), want.claude_errors + want.cursor_errors) << r["errors"].dump();
  EXPECT_NE(r["errors"][0].get<std::string>().find("pipe.jsonl: parse offset 0: not a regular file"),
            std::string::npos);
  EXPECT_NE(r["errors"][1].get<std::string>().find("zz-not-sqlite: db: "), std::string::npos);

  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts WHERE provider = 'claude'"),
            static_cast<int64_t>(want.claude_rows));
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts WHERE provider = 'cursor'"),
            static_cast<int64_t>(want.cursor_rows));
  // Usage rows for one skill may be split over several rows, so invocation_count is summed per
  // skill before the comparison.
  for (const auto& [skill, n] : want.skill_counts) {
    EXPECT_EQ(count("SELECT SUM(invocation_count) FROM session_skill_usage WHERE skill_id = '" + skill + "'"),
              static_cast<int64_t>(n))
        << skill;
  }
  // Every project folder decodes to the real (hyphenated, underscored, deep) project path.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT project_path) FROM session_files WHERE provider = 'claude'"),
            static_cast<int64_t>(want.projects.size()));
  for (const auto& p : want.projects)
    EXPECT_GT(count("SELECT COUNT(*) FROM session_user_prompts WHERE project_path = '" + p + "'"), 0) << p;

  // The first two events carry no provider: one with a total of 0, then one whose total is the
  // Claude transcript count. Each provider then closes with a done event, in the fixed order
  // Claude, Cursor, Windsurf.
  const auto events = progress_events(host_);
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[0]["provider"], "");
  EXPECT_EQ(events[0]["transcripts_total"], 0);
  EXPECT_EQ(events[1]["provider"], "");
  EXPECT_EQ(events[1]["transcripts_total"], want.claude_seen);
  std::vector<std::string> closing;
  for (const auto& e : events)
    if (e["done"].get<bool>()) closing.push_back(e["provider"]);
  EXPECT_EQ(closing, (std::vector<std::string>{"claude", "cursor", "windsurf"}));

  // A second run reads nothing new from the transcripts; Cursor stores are read again.
  const Json again = ok("ingest_session_data");
  EXPECT_EQ(again["transcripts_seen"], want.claude_seen + want.cursor_seen);
  // Claude transcripts are skipped by their stored offsets, so only Cursor counts as changed and
  // only Cursor prompts are recorded again. The row total below stays the same, so the prompts
  // read again from Cursor add no rows.
  EXPECT_EQ(again["transcripts_new_or_changed"], want.cursor_changed);
  EXPECT_EQ(again["invocations_recorded"], 0);
  EXPECT_EQ(again["prompts_recorded"], want.cursor_prompts);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts"),
            static_cast<int64_t>(want.claude_rows + want.cursor_rows));
}

TEST_F(SessionIngest, ReadsOnlyCompleteLinesAndGoesOnFromTheStoredOffset) {
  const auto dir = transcript_dir(home() / "work" / "my-app");
  const auto file = dir / "s1.jsonl";
  append(file, user_line("s1", "first prompt of the session"));
  append(file, skill_line("s1", "pdf"));
  const std::string partial = user_line("s1", "second prompt still being typed");
  // Only the first 20 bytes of the next line are written, with no newline, so the line stands for
  // one still being written.
  append(file, partial.substr(0, 20));

  Json r = ok("ingest_session_data");
  EXPECT_EQ(r["prompts_recorded"], 1);
  EXPECT_EQ(r["invocations_recorded"], 1);
  // The stored offset stops at the start of the unfinished line, which is the file size minus its
  // 20 bytes, so the next run begins there.
  const int64_t first_offset = count("SELECT byte_offset FROM session_files");
  EXPECT_EQ(first_offset, static_cast<int64_t>(fs::file_size(file) - 20));

  // The line is completed (with CRLF) and another appended: only those are read.
  append(file, partial.substr(20, partial.size() - 21) + "\r\n");
  append(file, user_line("s1", "third prompt comes after"));
  r = ok("ingest_session_data");
  EXPECT_EQ(r["transcripts_new_or_changed"], 1);
  EXPECT_EQ(r["prompts_recorded"], 2);
  EXPECT_EQ(r["invocations_recorded"], 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts WHERE content = 'second prompt still being typed'"), 1);
  EXPECT_EQ(count("SELECT byte_offset FROM session_files"), static_cast<int64_t>(fs::file_size(file)));

  // Touched without new content: only the position row is refreshed.
  const auto later = fs::last_write_time(file) + std::chrono::seconds(5);
  fs::last_write_time(file, later);
  r = ok("ingest_session_data");
  EXPECT_EQ(r["transcripts_seen"], 1);
  EXPECT_EQ(r["transcripts_new_or_changed"], 0);

  // Rewritten shorter: read from the start, its earlier invocations replaced, not doubled.
  std::ofstream(file, std::ios::trunc) << skill_line("s1", "pdf") << skill_line("s1", "git");
  r = ok("ingest_session_data");
  EXPECT_EQ(r["invocations_recorded"], 2);
  EXPECT_EQ(count("SELECT invocation_count FROM session_skill_usage WHERE skill_id = 'pdf'"), 1);
  EXPECT_EQ(count("SELECT invocation_count FROM session_skill_usage WHERE skill_id = 'git'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_skill_invocations"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts"), 3);  // prompts stay, never doubled
}

// The size decides too, not only the mtime: after the append the old timestamp is put back, and
// the new prompt must still be read.
TEST_F(SessionIngest, UnchangedMtimeWithMoreBytesIsStillRead) {
  const auto file = transcript_dir(home() / "p") / "a.jsonl";
  append(file, user_line("a", "a prompt long enough to keep"));
  ok("ingest_session_data");
  const auto stamp = fs::last_write_time(file);
  append(file, user_line("a", "appended within the same tick"));
  fs::last_write_time(file, stamp);
  const Json r = ok("ingest_session_data");
  EXPECT_EQ(r["prompts_recorded"], 1);
}

TEST_F(SessionIngest, AFailedInsertRollsTheFileBackAndKeepsItsOffset) {
  const auto file = transcript_dir(home() / "q") / "a.jsonl";
  append(file, user_line("a", "the first prompt is fine") + skill_line("a", "pdf"));
  // A trigger makes every invocation insert fail, as a full disk or a broken index would.
  state().lock_db()->execute_batch(
      "CREATE TRIGGER fail_inv BEFORE INSERT ON session_skill_invocations BEGIN SELECT RAISE(ABORT, 'disk trouble'); "
      "END;");
  // The trigger aborts the file's transaction, so the prompt inserted before the invocation is
  // rolled back as well. No session_files row is kept either, so the next run starts the file at
  // offset 0 again.
  Json r = ok("ingest_session_data");
  ASSERT_EQ(r["errors"].size(), 1u);
  EXPECT_NE(r["errors"][0].get<std::string>().find("insert invocation: "), std::string::npos);
  EXPECT_EQ(r["transcripts_new_or_changed"], 0);
  EXPECT_EQ(r["prompts_recorded"], 0);
  EXPECT_EQ(r["invocations_recorded"], 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_skill_usage"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_files"), 0);

  state().lock_db()->execute_batch("DROP TRIGGER fail_inv;");
  // Without the trigger the same bytes are read from the start, and both the prompt and the
  // invocation that failed before are recorded.
  r = ok("ingest_session_data");
  EXPECT_EQ(r["prompts_recorded"], 1);
  EXPECT_EQ(r["invocations_recorded"], 1);
}

TEST_F(SessionIngest, HugeLinesAndPathsWithUrlCharacters) {
  // The project folder holds '#', '?' and '%', which have meaning in a URI. The first line carries
  // a tool result of 50 << 20 = 52,428,800 bytes. No error may result, and the prompt after that
  // line must be stored under the exact path.
  const fs::path project = home() / "odd #1?x%41";
  const auto file = transcript_dir(project) / "big.jsonl";
  Json big = {
      {"type", "user"},
      {"sessionId", "b"},
      {"message", {{"content", Json::array({{{"type", "tool_result"}, {"content", std::string(50 << 20, 'x')}}})}}}};
  append(file, big.dump() + "\n" + user_line("b", "the prompt after the big result"));
  const Json r = ok("ingest_session_data");
  EXPECT_EQ(r["errors"].size(), 0u) << r["errors"].dump();
  EXPECT_EQ(r["prompts_recorded"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts WHERE project_path = '" + project.string() + "'"), 1);
}

TEST_F(SessionIngest, AnalyserOffAnswersEmptyWithoutTouchingTheDatabase) {
  // With the analyser off, every session command answers its empty value. Dropping the four tables
  // makes any database access fail, so an empty answer shows that no access was made; no progress
  // events are sent either.
  ok("set_session_analyzer_enabled", {{"enabled", false}});
  append(transcript_dir(home() / "x") / "a.jsonl", user_line("a", "would be read if the analyser were on"));
  // With the tables gone, any database access would fail the command.
  state().lock_db()->execute_batch(
      "DROP TABLE session_user_prompts; DROP TABLE session_skill_invocations; DROP TABLE session_skill_usage; DROP "
      "TABLE session_files;");
  const Json zero = {{"transcripts_seen", 0},
                     {"transcripts_new_or_changed", 0},
                     {"invocations_recorded", 0},
                     {"prompts_recorded", 0},
                     {"errors", Json::array()}};
  EXPECT_EQ(ok("ingest_session_data"), zero);
  for (const char* name :
       {"list_session_projects", "get_skill_usage_stats", "recluster_prompts", "list_prompt_clusters"})
    EXPECT_EQ(ok(name), Json::array()) << name;
  EXPECT_EQ(ok("get_project_recent_prompts", {{"projectPath", "/x"}}), Json::array());
  EXPECT_EQ(ok("get_project_cross_tool_overlap", {{"projectPath", "/x"}}), Json::array());
  EXPECT_EQ(ok("get_session_skill_recommendations", {{"projectPath", "/x"}}), Json::array());
  EXPECT_EQ(ok("get_session_drift_hints", {{"skillFiles", {{"a", "/nowhere"}}}}), Json::array());
  EXPECT_EQ(ok("acknowledge_session_drift", {{"skillId", "a"}, {"projectPath", "/x"}, {"filePath", "/nowhere"}}),
            nullptr);
  EXPECT_EQ(ok("get_project_sessions_summary", {{"projectPath", "/x"}}),
            (Json{{"project_path", "/x"}, {"per_provider_counts", Json::array()}, {"daily_activity", Json::array()}}));
  EXPECT_TRUE(progress_events(host_).empty());
}

// Runs the driver directly on an in-memory database. An empty SessionRoots and a home that does
// not exist both give no error, no transcripts and exactly three done events, one per provider in
// the order Claude, Cursor, Windsurf, all with zero counts.
TEST(SessionDriver, NoHomeSendsThreeClosingEventsAndNoError) {
  auto conn = db::Connection::open_in_memory();
  std::vector<SessionIngestProgress> events;
  for (const auto& roots :
       {sessions::SessionRoots{}, sessions::SessionRoots{fs::path("/nonexistent-home-for-test"), std::nullopt}}) {
    events.clear();
    const auto report =
        sessions::ingest_all_providers(conn, roots, [&](const SessionIngestProgress& p) { events.push_back(p); });
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(report.transcripts_seen, 0u);
    ASSERT_EQ(events.size(), 3u);
    const char* ids[] = {"claude", "cursor", "windsurf"};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(events[i].provider, ids[i]);
      EXPECT_TRUE(events[i].done);
      EXPECT_EQ(events[i].transcripts_seen + events[i].prompts_recorded + events[i].invocations_recorded, 0u);
    }
  }
}

TEST_F(SessionIngest, OnlyWindsurfInstalledRecordsNothingForIt) {
  fs::create_directories(home() / ".codeium" / "windsurf");
  ok("ingest_session_data");
  const auto events = progress_events(host_);
  // When the home holds only the Windsurf folder, the host gets exactly two events, for Claude and
  // then Cursor. None comes for Windsurf, and none comes without a provider.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["provider"], "claude");
  EXPECT_EQ(events[1]["provider"], "cursor");
}

TEST(SessionThrottle, SendsAtTwoHundredMillisecondsNotBefore) {
  std::chrono::steady_clock::time_point now{};
  // The throttle reads time from this lambda, so the test moves the clock by hand. The interval
  // starts at construction: 199 ms is not due, and 200 ms is.
  sessions::ProgressThrottle t([&] { return now; });
  now += std::chrono::milliseconds(199);
  EXPECT_FALSE(t.due());
  now += std::chrono::milliseconds(1);
  EXPECT_TRUE(t.due());
  now += std::chrono::milliseconds(50);
  EXPECT_TRUE(t.due());  // still due until an event is sent
  // sent() restarts the interval at the current reading of 250 ms, so it is due again at 450 ms:
  // 449 ms is not due, and 454 ms is.
  t.sent();
  now += std::chrono::milliseconds(199);
  EXPECT_FALSE(t.due());  // the clock restarted when the event was sent
  now += std::chrono::milliseconds(5);
  EXPECT_TRUE(t.due());
}

// A commit made between deciding an event is due and sending it takes time: the next event
// still comes a full interval after this one was sent. The clock moves 100 ms per reading and
// each commit takes 150 ms of it; the first event waits a real second, so the next one commits.
TEST_F(SessionIngest, ProgressEventsStayAnIntervalApartAcrossACommit) {
  // Eight transcripts with one prompt each in one project folder, which is enough files for at
  // least three intermediate events.
  for (int i = 0; i < 8; ++i)
    append(transcript_dir(home() / "t") / ("f" + std::to_string(i) + ".jsonl"),
           user_line("s", "prompt number " + std::to_string(i)));
  std::chrono::steady_clock::time_point now{};
  auto db = state().lock_db();
  // The commit hook adds 150 ms to the test clock on each commit of the application's connection;
  // returning 0 lets the commit go through.
  sqlite3_commit_hook(
      db->raw(),
      [](void* clock) {
        *static_cast<std::chrono::steady_clock::time_point*>(clock) += std::chrono::milliseconds(150);
        return 0;
      },
      &now);
  std::vector<std::chrono::steady_clock::time_point> sent_at;
  sessions::ingest_all_providers(
      *db, {home(), home() / ".config"},
      [&](const SessionIngestProgress& p) {
        // Only intermediate Claude events that have a known total and at least one file seen are
        // timed; the first of them sleeps a real second inside the callback.
        if (p.provider != "claude" || p.done || p.transcripts_total == 0 || p.transcripts_seen == 0) return;
        sent_at.push_back(now);
        if (sent_at.size() == 1) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      [&now] { return now += std::chrono::milliseconds(100); });
  // The hook points at the local clock, so it is removed before the test returns, and later
  // commits on this connection cannot write to it.
  sqlite3_commit_hook(db->raw(), nullptr, nullptr);
  ASSERT_GE(sent_at.size(), 3u);
  // The gap between any two timed events must be at least the throttle interval, even when a
  // commit's 150 ms falls between the due check and the send.
  for (size_t i = 1; i < sent_at.size(); ++i)
    EXPECT_GE(sent_at[i] - sent_at[i - 1], sessions::ProgressThrottle::kInterval) << "event " << i;
}

TEST_F(SessionIngest, SlowFilesSendThrottledIntermediateEventsWithRunningCounts) {
  // Four transcripts, each with one prompt and one skill invocation, so the running counts grow by
  // one per file.
  for (int i = 0; i < 4; ++i)
    append(transcript_dir(home() / "t") / ("f" + std::to_string(i) + ".jsonl"),
           user_line("s", "prompt number " + std::to_string(i)) + skill_line("s", "review"));
  // Each clock reading moves 150 ms: every second file sends an event. The rows of a quick run
  // are committed together at its end, yet every event counts what was read up to then.
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  std::vector<SessionIngestProgress> events;
  auto db = state().lock_db();
  const auto report = sessions::ingest_all_providers(
      *db, {home(), home() / ".config"}, [&](const SessionIngestProgress& p) { events.push_back(p); },
      [clock] { return *clock += std::chrono::milliseconds(150); });
  struct Counts {
    uint64_t seen, prompts, invocations;
    // The defaulted equality lets whole vectors of counts be compared at once.
    bool operator==(const Counts&) const = default;
  };
  std::vector<Counts> running;
  std::optional<Counts> last;
  for (const auto& e : events) {
    if (e.provider != "claude") continue;
    const Counts c{e.transcripts_seen, e.prompts_recorded, e.invocations_recorded};
    // The done event carries the final totals; every other Claude event is an intermediate one.
    if (e.done)
      last = c;
    else
      running.push_back(c);
  }
  // Events come after file 2 and after file 4. The done event repeats the last counts, and the
  // report's totals agree with it.
  EXPECT_EQ(running, (std::vector<Counts>{{2, 2, 2}, {4, 4, 4}}));
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (Counts{4, 4, 4}));
  EXPECT_EQ(report.prompts_recorded, 4u);
  EXPECT_EQ(report.invocations_recorded, 4u);
}

// ---- Cursor stores

void write_store(const fs::path& dir, const std::string& folder_uri,
                 const std::vector<std::pair<std::string, std::string>>& items) {
  // Builds a Cursor-style workspace folder: workspace.json names the folder URI, and state.vscdb
  // holds an ItemTable of key and value rows. Each value is bound as text with its exact byte
  // length, so the whole string is stored.
  fs::create_directories(dir);
  std::ofstream(dir / "workspace.json") << Json{{"folder", folder_uri}}.dump();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "state.vscdb").c_str(), &db), SQLITE_OK);
  // UNIQUE ON CONFLICT REPLACE makes a repeated key replace the earlier row instead of failing.
  sqlite3_exec(db, "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)", nullptr, nullptr,
               nullptr);
  for (const auto& [k, v] : items) {
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES (?1, ?2)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, k.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
}

TEST_F(SessionIngest, CursorStoresAreReadOnlyWithLengthLimits) {
  const fs::path root = home() / ".config" / "Cursor" / "User" / "workspaceStorage";
  const fs::path project = home() / "with space" / "proj";
  fs::create_directories(project);
  std::string uri = "file://" + project.string();
  // The space in the path is written as %20, so the folder URI must be decoded to match the
  // project path.
  uri.replace(uri.find(' '), 1, "%20");
  // These prompts test the limits. Texts of 11 bytes and of 65537 bytes are not recorded, and
  // exactly 12 bytes is. A text nested under content is collected, while the sibling key other is
  // not. That makes two prompts.
  const Json prompts = Json::array(
      {{{"text", std::string(11, 'a')}},
       {{"text", "exactly12byt"}},
       {{"text", std::string(65537, 'b')}},
       {{"content", Json::array({{{"text", "nested under content and text"}}})}, {"other", "not collected at all"}}});
  // The workspace folder name holds '#', '%' and '?', which must be percent-encoded in the URI
  // that opens the store.
  const fs::path ws = root / "ws #1 100%?";
  write_store(ws, uri, {{"aiService.prompts", prompts.dump()}, {"composer.composerData", "not json"}});
  // A hash of the store before it is read; it is compared afterwards to show that reading left the
  // file's bytes unchanged.
  const std::string before = sha256_hex(read_regular_file(ws / "state.vscdb"));

  // Another process holds a write lock on the store while it is read.
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open((ws / "state.vscdb").c_str(), &locker), SQLITE_OK);
  // An exclusive transaction on another connection holds the lock for the whole run; the store
  // must still be read with no error, and the unreadable composer.composerData value must not
  // produce one either.
  ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const Json r = ok("ingest_session_data");
  sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(locker);

  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(r["transcripts_seen"], 1);
  EXPECT_EQ(r["prompts_recorded"], 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts WHERE provider = 'cursor' AND project_path = '" +
                  project.string() + "'"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts WHERE content = 'exactly12byt' AND signature = '[]'"), 1);
  EXPECT_EQ(sha256_hex(read_regular_file(ws / "state.vscdb")), before);
  // Reading leaves neither a WAL file nor a rollback journal beside the store.
  EXPECT_FALSE(fs::exists(ws / "state.vscdb-wal"));
  EXPECT_FALSE(fs::exists(ws / "state.vscdb-journal"));
}

TEST_F(SessionIngest, HostileCursorStoresAreSkippedWithTheirErrorNeverWaitedOn) {
  const fs::path root = home() / ".config" / "Cursor" / "User" / "workspaceStorage";
  const fs::path project = home() / "proj";
  fs::create_directories(project);
  const Json prompts = Json::array({{{"text", "a prompt long enough to keep"}}});
  write_store(root / "a-good", "file://" + project.string(), {{"aiService.prompts", prompts.dump()}});
  // The same store is also written outside the root, where only a link can reach it.
  write_store(home() / "elsewhere", "file://" + project.string(), {{"aiService.prompts", prompts.dump()}});
  write_store(root / "f-link-inside", "file://" + project.string(), {{"aiService.prompts", prompts.dump()}});
  // The database is renamed and replaced by a relative link to it. That link stays inside its own
  // workspace folder, so it is followed.
  fs::rename(root / "f-link-inside" / "state.vscdb", root / "f-link-inside" / "real.vscdb");
  fs::create_symlink("real.vscdb", root / "f-link-inside" / "state.vscdb");

  // Creates a workspace folder under the root and returns the path its store would have.
  auto workspace = [&](const std::string& name) {
    fs::create_directories(root / name);
    return root / name / "state.vscdb";
  };
  // Each of these stores is something other than a regular SQLite file: a FIFO, a bound Unix
  // socket, a link to /dev/null, a link to the store outside the root, and plain text.
  ASSERT_EQ(::mkfifo(workspace("b-fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = workspace("c-socket").string();
  // sun_path has a fixed size, so the path and its terminator must fit before strcpy copies it.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::create_symlink("/dev/null", workspace("d-device-link"));
  fs::create_symlink(home() / "elsewhere" / "state.vscdb", workspace("e-link-out"));
  std::ofstream(workspace("g-not-a-database")) << "plain text, not a database at all";

  // The run happens on another thread, so that a read blocked on the FIFO shows up as a 60 s
  // timeout instead of hanging the test.
  auto running = std::async(std::launch::async, [&] { return ok("ingest_session_data"); });
  if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Free the reader stuck on the FIFO, so the test ends.
    const int w = ::open((root / "b-fifo" / "state.vscdb").c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
    ::close(sock);
    FAIL() << "ingestion waited on a store";
  }
  ::close(sock);
  const Json r = running.get();
  auto error = [&](const std::string& ws, const std::string& text) {
    return "cursor " + (root / ws).string() + ": " + text;
  };
  // Errors come in the order of the workspace names a to g, each prefixed with cursor and the
  // folder. The good store and the link inside give none, and the store outside the root is not
  // counted.
  EXPECT_EQ(r["errors"], Json::array({
                             error("b-fifo", "io: not a regular file"),
                             error("c-socket", "io: not a regular file"),
                             error("d-device-link", "io: link leads outside the workspace folder"),
                             error("e-link-out", "io: link leads outside the workspace folder"),
                             error("g-not-a-database", "db: file is not a database"),
                         }));
  EXPECT_EQ(r["transcripts_seen"], 2);  // the good store and the link inside its own folder
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts WHERE provider = 'cursor'"), 2);
}

TEST_F(SessionIngest, TranscriptLinksLeadingOutOfTheRootAreSkipped) {
  const fs::path project = home() / "proj";
  const fs::path dir = transcript_dir(project);
  // A transcript outside the projects root that is reached only through a link below.
  const fs::path outside = home() / "secret.jsonl";
  append(outside, user_line("s", "a prompt that lives outside the transcript root"));
  append(dir / "own.jsonl", user_line("s", "a prompt inside the transcript root"));
  fs::create_symlink(outside, dir / "out.jsonl");
  // same.jsonl is a link to own.jsonl, so both names lead to one file inside the root.
  fs::create_symlink(dir / "own.jsonl", dir / "same.jsonl");  // a link that stays inside
  // A project folder that is itself a link to a directory outside the root.
  const fs::path linked_folder = projects_root() / "-linked";
  fs::create_directories(home() / "other");
  append(home() / "other" / "t.jsonl", user_line("t", "a prompt of a linked folder outside"));
  fs::create_symlink(home() / "other", linked_folder);

  const Json r = ok("ingest_session_data");
  // The errors are sorted because the order in which the two refused links are met is not fixed.
  std::vector<std::string> errors = r["errors"];
  std::sort(errors.begin(), errors.end());
  std::vector<std::string> expected = {
      "ingest " + (linked_folder / "t.jsonl").string() + ": link leads outside the transcript root",
      "ingest " + (dir / "out.jsonl").string() + ": link leads outside the transcript root"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(errors, expected);
  // Both prompts kept outside contain the word outside, so none may be stored. The prompt inside
  // is stored once, although two names reach its file.
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts WHERE content LIKE '%outside%'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts WHERE content LIKE '%inside the transcript root%'"), 1);
}

TEST_F(SessionIngest, ALineLongerThanTheBufferIsSkippedAndReadingGoesOn) {
  const auto file = transcript_dir(home() / "p") / "long.jsonl";
  // Longer than the reader's buffer, then an ordinary line, then a long line still being written.
  const std::string unfinished = "{\"type\":\"user\"," + std::string(sessions::kLongestLine + 10, ' ');
  // A user line longer than kLongestLine is skipped with no error, and the ordinary line after it
  // is still recorded.
  append(file, user_line("s", std::string(sessions::kLongestLine + 10, 'x')) +
                   user_line("s", "the prompt after the long line") + unfinished);
  Json r = ok("ingest_session_data");
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts WHERE content = 'the prompt after the long line'"), 1);
  // The unfinished line is too long already: what was there is passed over for good, and the
  // next run goes on inside it.
  EXPECT_EQ(static_cast<uint64_t>(count("SELECT byte_offset FROM session_files")), fs::file_size(file));
  EXPECT_EQ(count("SELECT inside_long_line FROM session_files"), 1);

  // This closes the unfinished line. The run skips the rest of it up to this newline, records the
  // prompt after it and clears inside_long_line.
  append(file, "\"}\n" + user_line("s", "the prompt after the unfinished line"));
  r = ok("ingest_session_data");
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts WHERE content = 'the prompt after the unfinished line'"),
            1);
  EXPECT_EQ(static_cast<uint64_t>(count("SELECT byte_offset FROM session_files")), fs::file_size(file));
  EXPECT_EQ(count("SELECT inside_long_line FROM session_files"), 0);
}

// Bytes this process has read through read(2) and its kin so far, from /proc (`rchar`); for a
// thread alone with "thread-self".
uint64_t bytes_read(const char* who = "self") {
  std::ifstream io(std::string("/proc/") + who + "/io");
  std::string key;
  uint64_t value = 0;
  // Reads key and number pairs until rchar: is found. rchar counts the bytes asked of read calls,
  // whether or not they reached the disk, so it measures what the code reads.
  while (io >> key >> value)
    if (key == "rchar:") return value;
  ADD_FAILURE() << "no rchar in /proc/" << who << "/io";
  return 0;
}

// A transcript whose first line is 4 GB (a hole, as `truncate` makes it): a run reads no more
// than its budget of that file and keeps that it stopped inside the line; the next run goes on
// from there.
TEST_F(SessionIngest, ARunReadsABoundedPartOfAFourGigabyteLine) {
  const auto file = transcript_dir(home() / "p") / "huge.jsonl";
  // A sparse file of 4 << 30 = 4,294,967,296 bytes reads as zeros with no newline, so its first
  // line is the whole 4 GiB; a newline and a prompt follow it.
  make_sparse_file(file, uint64_t{4} << 30);
  append(file, "\n" + user_line("s", "the prompt after the huge line"));
  for (uint64_t run = 1; run <= 2; ++run) {
    const uint64_t before = bytes_read();
    const Json r = ok("ingest_session_data");
    const uint64_t read = bytes_read() - before;
    EXPECT_EQ(r["errors"], Json::array());
    // The database's own reads are a few pages; the transcript's are the budget.
    EXPECT_LT(read, sessions::kReadingBudget + (uint64_t{8} << 20)) << "run " << run;
    // Each run moves the offset forward by exactly one kReadingBudget, so run 1 stops at one
    // budget and run 2 at two, both inside the line.
    EXPECT_EQ(static_cast<uint64_t>(count("SELECT byte_offset FROM session_files")), run * sessions::kReadingBudget);
    EXPECT_EQ(count("SELECT inside_long_line FROM session_files"), 1);
  }
  // Two budgets fall short of the end of the 4 GiB line, so the prompt after it is never reached.
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts"), 0);
}

// Readings of a bounded number of bytes over lines too long to read: each reading reads at
// most its budget, goes on where the one before stopped, and together they pass every line
// after a long one on, whole.
TEST(TranscriptReading, ReadingsInBoundedStepsLoseNoLineAfterALongOne) {
  TempDir temp;
  const auto path = temp.path() / "t.jsonl";
  // The file holds a, a line of 10 << 20 bytes, b, a line one byte over kLongestLine ending in
  // CRLF, c ending in CRLF, and a last line with no newline.
  const std::string long_one(10u << 20, 'x'), long_two(sessions::kLongestLine + 1, 'y');
  write_file(path, "a\n" + long_one + "\nb\n" + long_two + "\r\nc\r\nd-unfinished");
  // partial_at is where d-unfinished begins; reading must stop there because that line has no end
  // yet.
  const uint64_t partial_at = fs::file_size(path) - std::string_view("d-unfinished").size();
  // The budgets are 5 MiB, which is smaller than the first long line, then kLongestLine + 1, then
  // the default budget.
  for (const uint64_t budget : {uint64_t{5} << 20, sessions::kLongestLine + 1, sessions::kReadingBudget}) {
    SCOPED_TRACE(budget);
    sessions::TranscriptFile file(path);
    std::vector<std::string> lines;
    sessions::TranscriptPosition at;
    // At most 100 readings, each starting from the position the one before returned, until a
    // reading returns the position it was given.
    for (int reading = 0; reading < 100; ++reading) {
      const uint64_t before = bytes_read("thread-self");
      const auto next = file.read_lines(
          at, [&](std::string_view line) { lines.emplace_back(line); }, budget);
      // The rchar of this thread alone limits each reading to its budget, plus 4096 bytes for
      // reading the /proc file itself.
      EXPECT_LE(bytes_read("thread-self") - before, budget + 4096);  // and the /proc file read between
      if (next == at) break;
      at = next;
    }
    // Whatever the budget, only a, b and c are passed on, c without its \r. The final position is
    // the start of the unfinished line, and not inside a long one.
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(at, (sessions::TranscriptPosition{partial_at, false}));
  }
}

// The application's database written through the fault seam.
class SessionIngestFaults : public SessionFixture {
 protected:
  // The seam is installed before the base SetUp, so it is in place when the fixture sets up the
  // application's database.
  void SetUp() override {
    db::install_sqlite_io_faults();
    SessionFixture::SetUp();
  }
};

TEST_F(SessionIngestFaults, AFailingDiskKeepsNothingOfTheFileAndTheNextRunReadsItAll) {
  const fs::path project = home() / "proj";
  const auto file = transcript_dir(project) / "a.jsonl";
  append(file, user_line("s", "the first prompt of the transcript") + skill_line("s", "pdf"));
  const std::string shown = file.string();
  // Each injected failure comes with the SQLite message it must produce; a short write is reported
  // as a full disk.
  const std::pair<IoFault, std::string> faults[] = {
      {IoFault::no_space, "database or disk is full"},
      {IoFault::io_error, "disk I/O error"},
      {IoFault::short_write, "database or disk is full"},
  };
  for (const auto& [fault, text] : faults) {
    SCOPED_TRACE(text);
    Json r;
    {
      // The failure is armed only for this run, and leaving the block disarms it before the checks
      // read the database.
      IoFaultScope armed(fault);
      r = ok("ingest_session_data");
    }
    ASSERT_FALSE(r["errors"].empty());
    // SQLite rolls the whole transaction back itself after such a failure, so the file's own
    // rollback may add a "no such savepoint" line; the failure itself must be named.
    size_t naming = 0;
    for (const auto& e : r["errors"]) {
      const std::string line = e;
      // Every error line names the transcript, and at least one must carry the SQLite message.
      EXPECT_TRUE(line.starts_with("ingest " + shown + ": ")) << line;
      naming += line.find(text) != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(naming, 1u) << r["errors"].dump();
    {
      // The block limits the database lock to the integrity check, so the lock is released before
      // the counts below.
      auto db = state().lock_db();
      auto check = db->prepare("PRAGMA integrity_check");
      ASSERT_TRUE(check.step());
      EXPECT_EQ(check.text(0), "ok");
    }
    // Nothing of the file is kept, not even its session_files row, so a run without failures reads
    // the file from offset 0.
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_skill_invocations"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_files"), 0);
  }
  // After all three failures, a run without any records the prompt and the invocation once each.
  const Json r = ok("ingest_session_data");
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_skill_invocations"), 1);
}

TEST(SessionCursorStore, UriEncodesEveryByteOutsideTheSafeSet) {
  // Letters, '-', '_', '.', '~' and '/' stay as they are. The other bytes become %XX: space is
  // %20, '#' is %23, '?' is %3F, '%' is %25, and é's two UTF-8 bytes are %C3%A9. The suffix opens
  // the store read-only and immutable, so SQLite takes no locks on it.
  EXPECT_EQ(sessions::cursor_store_uri("/a b/#?%/é/x-y_z.~"),
            "file:/a%20b/%23%3F%25/%C3%A9/x-y_z.~?mode=ro&immutable=1");
}

TEST(SessionCursorStore, WorkspaceFolderFallsBackToTheWorkspaceItself) {
  TempDir t;
  // Each case writes workspace.json and checks the decoded path. %20 becomes a space, and a '%'
  // with no two hex digits after it stays literal. A URI that is not a file URI, %FF, and text
  // that is not JSON all fall back to the workspace folder itself.
  struct Case {
    std::string json, expect;
  } cases[] = {
      {R"({"folder":"file:///tmp/a%20b"})", "/tmp/a b"},
      {R"({"folder":"file:///tmp/100%"})", "/tmp/100%"},
      {R"({"folder":"vscode-remote://ssh/x"})", t.path().string()},
      {R"({"folder":"file:///tmp/%FF"})", t.path().string()},
      {"not json", t.path().string()},
  };
  for (const auto& c : cases) {
    std::ofstream(t.path() / "workspace.json", std::ios::trunc) << c.json;
    EXPECT_EQ(sessions::read_cursor_workspace_folder(t.path()).project_path, c.expect) << c.json;
  }
}

TEST(SessionCursorStore, CollectsTextContentAndPromptInKeyOrder) {
  // nlohmann::json keeps object keys sorted, so a, content and z are visited in turn, giving
  // first, t1, last. Strings under text and prompt are collected, and content arrays are entered;
  // the number 5 and the key x are ignored.
  const auto doc = nlohmann::json::parse(
      R"({"z":{"prompt":"last"},"content":[{"text":"t1"},{"text":5}],"a":{"text":"first","x":"no"}})");
  std::vector<std::string> out;
  sessions::collect_prompt_texts(doc, out);
  EXPECT_EQ(out, (std::vector<std::string>{"first", "t1", "last"}));
}

}  // namespace
}  // namespace dm::test
