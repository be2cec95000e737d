/*
 * Exercises the schema migrations that open_app_state runs when it opens an app data folder, and
 * db::run_migrations called directly on a Connection. Most tests build a database at an older
 * version by running the steps of db::migrations() up to some version and recording each in
 * schema_version, sometimes adding rows or damaging the schema, then reopen it and check columns,
 * indexes, log lines or data. Others cover failure paths: a failing step, a corrupt or foreign
 * file, or an uncreatable folder must throw StartupError and leave the file byte for byte as it
 * was. The helpers read file bytes and table columns, and trace the statements SQLite runs.
 */
#include "db/migrations.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <fstream>
#include <sstream>

#include "main/setup.h"
#include "support/test_env.h"
#include "util/errors.h"
#include "util/time.h"

namespace dm {
namespace {

using db::Connection;

// Reads the whole file as raw bytes, so a test can compare a database file before and after a
// failed start.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Returns the columns in declaration order (ORDER BY cid), so .back() is the column added last.
// The table name is pasted into the SQL text, so it must be a plain name without quotes.
std::vector<std::string> column_names(Connection& c, const std::string& table) {
  std::vector<std::string> out;
  auto stmt = c.prepare("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
  while (stmt.step()) out.push_back(stmt.text(0));
  return out;
}

// Runs a query that yields one integer, such as COUNT(*) or MAX(version).
int64_t count(Connection& c, const std::string& sql) { return c.query_int64(sql); }

TEST(Migrations, FreshDatabaseGetsAllFourteenInOrder) {
  test::TempDir dir;
  test::LogCapture logs("info");
  // open_app_state creates the database under the "data" subfolder and runs every migration on it.
  auto state = open_app_state(dir.path() / "data");
  auto c = state->lock_db();

  auto stmt = c->prepare("SELECT version, name, applied_at FROM schema_version ORDER BY version");
  std::vector<std::string> names;
  while (stmt.step()) {
    // Versions must run from 1 with no gaps: the row read after n names must be version n+1.
    EXPECT_EQ(stmt.int64(0), static_cast<int64_t>(names.size() + 1));
    // applied_at must parse as an RFC 3339 timestamp.
    EXPECT_TRUE(parse_rfc3339(stmt.text(2)));
    names.push_back(stmt.text(1));
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "initial_schema", "v2_projects_and_todos", "artifact_type_on_skills",
                       "deployment_log_and_security_scans", "github_update_tracking", "inventory_and_drift",
                       "fts5_search_index", "inventory_drift_content_snapshots", "session_analysis_tables",
                       "session_provider_column", "project_check_states", "reclassify_collected_artifact_kinds",
                       "normalize_artifact_kind_aliases", "lookup_indexes", "deployment_log_last_index",
                       "inventory_missing_accepted", "deployment_log_file_time", "session_files_inside_long_line"}));
  // These lines appear only because LogCapture enables the info level. The "applied" line has two
  // spaces after the word and is matched exactly.
  EXPECT_TRUE(logs.contains("[migrations] applying 1 (initial_schema)"));
  EXPECT_TRUE(logs.contains("[migrations] applied  18 (session_files_inside_long_line)"));

  // The base columns come first, followed by those that later steps add, in the order they add
  // them.
  EXPECT_EQ(column_names(*c, "skills"), (std::vector<std::string>{"id",
                                                                  "name",
                                                                  "description",
                                                                  "version",
                                                                  "triggers",
                                                                  "platforms",
                                                                  "depends",
                                                                  "tags",
                                                                  "author",
                                                                  "license",
                                                                  "source_url",
                                                                  "body",
                                                                  "raw_content",
                                                                  "file_path",
                                                                  "created_at",
                                                                  "updated_at",
                                                                  "artifact_type",
                                                                  "source_project_path",
                                                                  "github_coords_json",
                                                                  "last_checked_at"}));
  EXPECT_EQ(column_names(*c, "inventory_items").back(), "missing_accepted");
  EXPECT_EQ(column_names(*c, "deployment_log").back(), "file_modified_at");
  EXPECT_EQ(column_names(*c, "drift_events").back(), "new_too_large");
  EXPECT_EQ(column_names(*c, "versions").back(), "source");
  for (const char* table : {"session_skill_usage", "session_skill_invocations", "session_user_prompts"})
    EXPECT_EQ(column_names(*c, table).back(), "provider") << table;
  EXPECT_EQ(column_names(*c, "session_files").back(), "inside_long_line");
  // These totals pin down the whole schema. A step that adds an index or trigger must update the
  // matching number here.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'"), 37);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger'"), 3);
  // foreign_keys is a per-connection setting, so this checks that the connection handed out by
  // lock_db enforces foreign keys.
  EXPECT_EQ(count(*c, "PRAGMA foreign_keys"), 1);
  auto mode = c->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.text(0), "wal");
}

// Several processes starting at once on a data folder that has no database yet, over many
// rounds: every one of them opens it (none fails as "database is locked").
TEST(Migrations, ProcessesStartingTogetherOnAFreshFolderAllStart) {
  // Racing starts are timing-dependent, so many rounds are run to make a lost race likely to show
  // up.
  constexpr int kRounds = 50;
  constexpr int kProcesses = 6;
  test::TempDir dir;
  std::vector<std::string> failures;
  for (int round = 0; round < kRounds; ++round) {
    // Each round uses a new subfolder, so every round starts with no database at all.
    const auto data = dir.path() / std::to_string(round);
    // Children block on reading go until the parent closes its write end. Children write their
    // error text into report.
    int go[2];
    int report[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(report), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        ::close(report[0]);
        // Each child closed its own copy of go's write end first. Otherwise that copy would keep
        // the pipe open, and this read would never return.
        char c;
        (void)!::read(go[0], &c, 1);  // every process waits here until all are forked
        int status = 0;
        try {
          // Any exception from start-up counts as a failure, "database is locked" included.
          open_app_state(data);
        } catch (const std::exception& e) {
          // The message is short, so a single write of it to a pipe is atomic under POSIX and
          // lines from different children do not interleave.
          const std::string line = std::string(e.what()) + "\n";
          (void)!::write(report[1], line.data(), line.size());
          status = 1;
        }
        ::_exit(status);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(report[1]);
    ::close(go[1]);  // the start signal: every child's read returns at once
    // Counts the children that failed in this round.
    int failed = 0;
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // A crash counts as a failure as well as a nonzero exit.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    std::string text;
    char buf[512];
    // Reads until end of file. That comes only when every child has exited and the parent has
    // closed its own write end above; without that close, this loop would block.
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(report[0]);
    if (failed > 0) failures.push_back(fmt::format("round {}: {} failed: {}", round, failed, text));
  }
  // Failures from all rounds are reported together, so one run shows every failing round.
  EXPECT_TRUE(failures.empty()) << fmt::format("{}", fmt::join(failures, "\n"));
}

TEST(Migrations, SecondStartAppliesNothing) {
  test::TempDir dir;
  // The first start applies all steps and creates the database.
  open_app_state(dir.path());
  // Capturing starts after the first open, so only the second start's log is checked.
  test::LogCapture logs("info");
  auto state = open_app_state(dir.path());
  EXPECT_FALSE(logs.contains("applying"));
  // All 18 rows are still there, and none was added twice.
  EXPECT_EQ(count(*state->lock_db(), "SELECT COUNT(*) FROM schema_version"), 18);
}

// The statements a connection runs, as SQLite reports them.
std::vector<std::string> traced_statements(Connection& c, const std::function<void()>& body) {
  // Collects the SQL text of each statement the connection runs while body executes.
  std::vector<std::string> seen;
  // With SQLITE_TRACE_STMT, SQLite passes the statement text as the last callback argument each
  // time a statement starts. The lambda captures nothing, so it converts to the C function
  // pointer. The vector is passed as the context pointer.
  sqlite3_trace_v2(
      c.raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void*, void* sql) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(static_cast<const char*>(sql));
        return 0;
      },
      &seen);
  body();
  // Tracing is turned off before seen goes out of scope, so the callback never writes into a dead
  // vector.
  sqlite3_trace_v2(c.raw(), 0, nullptr, nullptr);
  return seen;
}

// A database at the newest version is only read at start: no write transaction, no schema
// statement. One behind is migrated the rest of the way, and a file without the version table
// gets every step.
TEST(Migrations, CurrentDatabaseIsNotMigratedAgainAnOldOneIs) {
  test::TempDir dir;
  // Produces a fully migrated vellomar.db in the folder.
  open_app_state(dir.path());
  const auto file = dir.path() / "vellomar.db";
  {
    auto c = Connection::open_app_database(file);
    // On a current database, every traced statement must be a SELECT: no BEGIN, no DDL, no insert
    // into schema_version.
    for (const std::string& sql : traced_statements(c, [&] { db::run_migrations(c); })) {
      EXPECT_TRUE(sql.starts_with("SELECT")) << sql;
    }
    // Read-only, it still starts.
    auto read_only = Connection::open(file, SQLITE_OPEN_READONLY);
    // Because nothing is written, the runner also succeeds on a connection that cannot write.
    EXPECT_NO_THROW(db::run_migrations(read_only));
  }
  {
    auto c = Connection::open_app_database(file);
    // Rewinds the recorded version to 13 and removes an index. The runner must re-run steps 14 to
    // 18, and one of them must recreate the index.
    c.execute_batch("DELETE FROM schema_version WHERE version >= 14; DROP INDEX idx_skills_file_path;");
    const auto statements = traced_statements(c, [&] { db::run_migrations(c); });
    EXPECT_NE(
        std::find_if(statements.begin(), statements.end(),
                     [](const std::string& sql) { return sql.find("idx_skills_file_path") != std::string::npos; }),
        statements.end());
    EXPECT_EQ(count(c, "SELECT MAX(version) FROM schema_version"), 18);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_skills_file_path'"), 1);
  }
  {
    // An in-memory database has no schema_version table, so it gets all 18 steps.
    auto c = Connection::open_in_memory();
    db::run_migrations(c);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM schema_version"), 18);
  }
}

// A database from before resolved deletions were remembered: an item whose newest event is a
// resolved deletion starts with its absence accepted; one deleted again, or never, does not.
TEST(Migrations, ResolvedDeletionsOfAnOlderDatabaseStayResolved) {
  test::TempDir dir;
  open_app_state(dir.path());
  auto c = Connection::open_app_database(dir.path() / "vellomar.db");
  // Rewinds to version 15 and drops missing_accepted, so version 16 adds it again and fills it.
  // "resolved" has one resolved deletion. "again" has a resolved deletion followed by a newer
  // unresolved one. "edited" has only a resolved modification.
  c.execute_batch(
      "DELETE FROM schema_version WHERE version >= 16; ALTER TABLE inventory_items DROP COLUMN missing_accepted;"
      "INSERT INTO inventory_items (id, project_id, provider, artifact_type, rel_path, abs_path, included, "
      "content_hash, size_bytes, last_seen_at, added_at) VALUES "
      "('resolved', 'p', 'claude', 'rule', 'a.md', '/p/a.md', 1, 'h', 1, 't', 't'), "
      "('again', 'p', 'claude', 'rule', 'b.md', '/p/b.md', 1, 'h', 1, 't', 't'), "
      "('edited', 'p', 'claude', 'rule', 'c.md', '/p/c.md', 1, 'h', 1, 't', 't');"
      "INSERT INTO drift_events (id, inventory_item_id, project_id, rel_path, kind, detected_at, resolved_at, "
      "resolution) VALUES "
      "('1', 'resolved', 'p', 'a.md', 'deleted', '2026-01-01T00:00:00+00:00', '2026-01-01T00:01:00+00:00', "
      "'keep_current'), "
      "('2', 'again', 'p', 'b.md', 'deleted', '2026-01-01T00:00:00+00:00', '2026-01-01T00:01:00+00:00', "
      "'keep_current'), "
      "('3', 'again', 'p', 'b.md', 'deleted', '2026-01-02T00:00:00+00:00', NULL, NULL), "
      "('4', 'edited', 'p', 'c.md', 'modified', '2026-01-01T00:00:00+00:00', '2026-01-01T00:01:00+00:00', "
      "'keep_current');");
  // Applies versions 16 to 18 on top of the rewound schema.
  db::run_migrations(c);
  std::vector<std::string> accepted;
  auto stmt = c.prepare("SELECT id FROM inventory_items WHERE missing_accepted = 1 ORDER BY id");
  while (stmt.step()) accepted.push_back(stmt.text(0));
  // Only the item whose newest event is a resolved deletion is marked accepted.
  EXPECT_EQ(accepted, std::vector<std::string>{"resolved"});
}

TEST(Migrations, InfoLinesAreSilentWithoutAFilter) {
  test::TempDir dir;
  // An empty filter captures nothing, even though every migration runs during this start.
  test::LogCapture logs("");
  open_app_state(dir.path());
  EXPECT_TRUE(logs.lines().empty());
}

TEST(Migrations, ShrunkenFullTextIndexIsRebuiltAtStart) {
  test::TempDir dir;
  {
    auto state = open_app_state(dir.path());
    auto c = state->lock_db();
    // Inserts two skills; the table's triggers add both to skills_fts.
    c->execute_batch(
        "INSERT INTO skills (id, name, description, version, triggers, platforms, depends, tags, author, license, "
        "body, "
        "raw_content, created_at, updated_at) VALUES ('a', 'alpha searchable', 'd', '1', '[]', '[]', '[]', '[]', 'u', "
        "'MIT', 'b', 'r', 't', 't'), ('b', 'beta', 'd', '1', '[]', '[]', '[]', '[]', 'u', 'MIT', 'b', 'r', 't', 't');");
    // Drop one row from the index, as a lost trigger write would.
    c->execute_batch(
        "INSERT INTO skills_fts(skills_fts, rowid, name, description, tags, body) SELECT 'delete', rowid, name, "
        "description, tags, body FROM skills WHERE id = 'a';");
    // Only skill "a" has "searchable" in its name, so after its index row is deleted no match
    // remains.
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM skills_fts WHERE skills_fts MATCH 'searchable'"), 0);
  }
  test::LogCapture logs("info");
  auto state = open_app_state(dir.path());
  // Start-up compares the number of indexed rows with the number of skills (1 < 2 here) and
  // rebuilds the index when it falls behind.
  EXPECT_TRUE(logs.contains("[migrations] FTS index behind (1 < 2); rebuilding"));
  // After the rebuild, skill "a" can be found again.
  EXPECT_EQ(count(*state->lock_db(), "SELECT COUNT(*) FROM skills_fts WHERE skills_fts MATCH 'searchable'"), 1);
}

TEST(Migrations, RowsFromBeforeTheIndexExistAreIndexed) {
  // A database stopped at version 6 with records: migration 7 creates an empty index, the repair fills it.
  test::TempDir dir;
  {
    auto c = Connection::open_app_database(dir.path() / "vellomar.db");
    c.execute_batch(
        "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at TEXT NOT NULL);");
    // The steps, their version rows and the record commit together, so the file holds exactly
    // version 6.
    db::Transaction tx(c);
    for (const auto& m : db::migrations()) {
      // Relies on db::migrations() being in ascending version order; the loop stops at the first
      // step past 6.
      if (m.version > 6) break;
      m.step(c);
      c.prepare("INSERT INTO schema_version VALUES (?1, ?2, 'x')")
          .bind_all(static_cast<int64_t>(m.version), m.name)
          .execute();
    }
    // The record is inserted before the search index exists, and its tags hold the single tag
    // "prompt".
    c.execute_batch(
        "INSERT INTO skills (id, name, description, version, triggers, platforms, depends, tags, author, license, "
        "body, "
        "raw_content, created_at, updated_at) VALUES ('a', 'legacy', 'd', '1', '[]', '[]', '[]', '[\"prompt\"]', 'u', "
        "'MIT', 'b', 'r', 't', 't');");
    tx.commit();
  }
  auto state = open_app_state(dir.path());
  auto c = state->lock_db();
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM skills_fts WHERE skills_fts MATCH 'legacy'"), 1);
  // A later step reclassifies a skill whose only tag is "prompt" as a command.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM skills WHERE artifact_type = 'command'"), 1);
}

TEST(Migrations, OneColumnCheckGuardsBothAlters) {
  test::TempDir dir;
  {
    auto c = Connection::open_app_database(dir.path() / "vellomar.db");
    c.execute_batch(
        "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at TEXT NOT NULL);");
    // Runs steps 1 and 2, then adds artifact_type by hand while leaving version 3 unrecorded.
    db::migrations()[0].step(c);
    db::migrations()[1].step(c);
    c.execute_batch(
        "INSERT INTO schema_version VALUES (1, 'initial_schema', 'x'), (2, 'v2_projects_and_todos', 'x');"
        "ALTER TABLE skills ADD COLUMN artifact_type TEXT NOT NULL DEFAULT 'skill';");
  }
  auto state = open_app_state(dir.path());
  const auto columns = column_names(*state->lock_db(), "skills");
  // Because artifact_type already exists, the step recorded as version 3 skips both of its column
  // additions, so source_project_path never appears.
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "source_project_path"), 0);
  // github_coords_json, added by a later step, is still added exactly once.
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "github_coords_json"), 1);
}

TEST(Migrations, ReclassificationRules) {
  test::TempDir dir;
  {
    auto c = Connection::open_app_database(dir.path() / "vellomar.db");
    c.execute_batch(
        "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at TEXT NOT NULL);");
    // Stops after version 11, before the steps that reclassify kinds and normalise aliases.
    for (const auto& m : db::migrations()) {
      if (m.version > 11) break;
      m.step(c);
      c.prepare("INSERT INTO schema_version VALUES (?1, ?2, 'x')")
          .bind_all(static_cast<int64_t>(m.version), m.name)
          .execute();
    }
    // Each row gives a record's tags, its stored kind and an optional file path.
    const struct {
      const char *id, *tags, *kind, *file_path;
    } rows[] = {
        {"prompt-tag", "[\"prompt\"]", "skill", nullptr},
        {"two-tags", "[\"prompt\",\"x\"]", "skill", nullptr},
        {"agent-kept", "[\"prompt\"]", "agent", nullptr},
        {"lower-claude", "[]", "skill", "/p/claude.md"},
        {"upper-commands", "[]", "skill", "/p/Commands/x.md"},
        {"mcp-file", "[]", "skill", "/p/.cursor/mcp.json"},
        {"rules-dir", "[]", "skill", "/p/.cursor/rules/a.mdc"},
        {"alias-prompt", "[]", "prompt", nullptr},
        {"alias-config", "[]", "config", nullptr},
        {"alias-mcp", "[]", "mcp", nullptr},
    };
    for (const auto& r : rows) {
      c.prepare(
           "INSERT INTO skills (id, name, description, version, triggers, platforms, depends, tags, author, license, "
           "body, raw_content, created_at, updated_at, artifact_type, file_path) VALUES (?1, 'n', 'd', '1', '[]', "
           "'[]', "
           "'[]', ?2, 'u', 'MIT', 'b', 'r', 't', 't', ?3, ?4)")
          .bind_all(r.id, r.tags, r.kind, r.file_path ? std::optional<std::string>(r.file_path) : std::nullopt)
          .execute();
    }
  }
  auto state = open_app_state(dir.path());
  auto c = state->lock_db();
  // Worked cases: a single "prompt" tag becomes command, but two tags stay skill, and agent is
  // never changed. claude.md becomes context and a Commands folder becomes command, whatever the
  // letter case. mcp.json becomes mcp_config and a rules folder becomes rule. The aliases prompt,
  // config and mcp become command, mcp_config and mcp_config.
  const std::map<std::string, std::string> expected = {
      {"prompt-tag", "command"},      {"two-tags", "skill"},      {"agent-kept", "agent"}, {"lower-claude", "context"},
      {"upper-commands", "command"},  {"mcp-file", "mcp_config"}, {"rules-dir", "rule"},   {"alias-prompt", "command"},
      {"alias-config", "mcp_config"}, {"alias-mcp", "mcp_config"}};
  auto stmt = c->prepare("SELECT id, artifact_type FROM skills");
  while (stmt.step()) EXPECT_EQ(stmt.text(1), expected.at(stmt.text(0))) << stmt.text(0);
}

TEST(Migrations, FailedMigrationLeavesTheFileUnchanged) {
  test::TempDir dir;
  const auto path = dir.path() / "vellomar.db";
  {
    // Versions 1-4 applied; a foreign `pending_updates` without the column migration 5 indexes.
    auto c = Connection::open_app_database(path);
    c.execute_batch(
        "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at TEXT NOT NULL);");
    for (const auto& m : db::migrations()) {
      if (m.version > 4) break;
      m.step(c);
      c.prepare("INSERT INTO schema_version VALUES (?1, ?2, 'x')")
          .bind_all(static_cast<int64_t>(m.version), m.name)
          .execute();
    }
    c.execute_batch("CREATE TABLE pending_updates (id TEXT PRIMARY KEY);");
  }
  // Taken after the set-up connection closed, so this is the file as it sits on disk.
  const std::string before = file_bytes(path);
  try {
    open_app_state(dir.path());
    FAIL() << "migrations succeeded";
  } catch (const StartupError& e) {
    // rfind with position 0 returning 0 means the message starts with this prefix.
    EXPECT_EQ(std::string(e.what()).rfind("failed to run migrations: Database error: ", 0), 0u) << e.what();
  }
  // Identical bytes show that the failed run left nothing behind in the main file.
  EXPECT_EQ(file_bytes(path), before);
  auto c = Connection::open_app_database(path);
  // Steps 1 to 4 stay recorded; nothing from version 5 remains.
  EXPECT_EQ(count(c, "SELECT MAX(version) FROM schema_version"), 4);
  EXPECT_EQ(column_names(c, "skills").back(), "source_project_path");  // migration 5's ALTERs rolled back
}

TEST(Migrations, CorruptOrForeignFilesStopStartUpUntouched) {
  const struct {
    const char* label;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"corrupt", [](const std::filesystem::path& p) { std::ofstream(p) << std::string(8192, 'x'); }},
      {"foreign",
       [](const std::filesystem::path& p) {
         // A valid SQLite file that has a skills table of a different shape and no schema_version
         // table.
         auto c = Connection::open_app_database(p);
         c.execute_batch(
             "CREATE TABLE skills (id TEXT PRIMARY KEY, title TEXT); INSERT INTO skills VALUES ('1', 'x');");
       }},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto path = dir.path() / "vellomar.db";
    c.make(path);
    const std::string before = file_bytes(path);
    try {
      open_app_state(dir.path());
      ADD_FAILURE() << c.label << ": start-up succeeded";
    } catch (const StartupError& e) {
      // Both cases must fail inside the migration run, with this prefix.
      EXPECT_EQ(std::string(e.what()).rfind("failed to run migrations: ", 0), 0u) << c.label << ": " << e.what();
    }
    // The bad file is left exactly as it was.
    EXPECT_EQ(file_bytes(path), before) << c.label;
    // No -wal file is left beside it either.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "vellomar.db-wal")) << c.label;
  }
}

TEST(Migrations, UncreatableDataDirStopsBeforeAnyDatabaseFile) {
  test::TempDir dir;
  // A regular file sits where the data folder's parent should be, so creating the folder must
  // fail.
  std::ofstream(dir.path() / "blocker") << "a file where a folder should be";
  try {
    open_app_state(dir.path() / "blocker" / "data");
    FAIL();
  } catch (const StartupError& e) {
    // The error names the folder creation, so start-up stopped before opening any database.
    EXPECT_EQ(std::string(e.what()).rfind("failed to create app data dir: ", 0), 0u) << e.what();
  }
}

TEST(Migrations, ForeignKeysAndCascades) {
  test::TempDir dir;
  auto state = open_app_state(dir.path());
  auto c = state->lock_db();
  c->execute_batch(
      "INSERT INTO skills (id, name, description, version, triggers, platforms, depends, tags, author, license, body, "
      "raw_content, created_at, updated_at) VALUES ('s', 'n', 'd', '1', '[]', '[]', '[]', '[]', 'u', 'MIT', 'b', 'r', "
      "'t', 't');"
      "INSERT INTO pending_updates (id, skill_id, detected_at, upstream_blob_sha, upstream_raw_content) VALUES ('p', "
      "'s', 't', 'sha', 'raw');"
      "INSERT INTO v2_projects (id, name, path, last_scanned, created_at) VALUES ('v', 'n', '/p', 't', 't');"
      "INSERT INTO project_todos (id, project_id, title, created_at, updated_at) VALUES ('t', 'v', 'x', 't', 't');");
  // Deleting the skill cascades to its pending update.
  c->execute_batch("DELETE FROM skills WHERE id = 's'");
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM pending_updates"), 0);
  c->execute_batch("DELETE FROM v2_projects WHERE id = 'v'");
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM project_todos"), 0);

  c->execute_batch(
      "INSERT INTO skills (id, name, description, version, triggers, platforms, depends, tags, author, license, body, "
      "raw_content, created_at, updated_at) VALUES ('s2', 'n', 'd', '1', '[]', '[]', '[]', '[]', 'u', 'MIT', 'b', 'r', "
      "'t', 't');"
      "INSERT INTO versions (id, skill_id, version, content, message, created_at) VALUES ('v1', 's2', '1', 'c', 'm', "
      "'t');");
  // A skill that still has version rows cannot be deleted: versions refers to skills without a
  // cascade.
  try {
    c->execute_batch("DELETE FROM skills WHERE id = 's2'");
    FAIL();
  } catch (const DbError& e) {
    // The SQLite constraint message is passed through unchanged, after the "Database error: "
    // prefix.
    EXPECT_STREQ(e.what(), "Database error: FOREIGN KEY constraint failed");
  }
}

}  // namespace
}  // namespace dm
