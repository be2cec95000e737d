#include "main/setup.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "db/migrations.h"
#include "github/scheduler.h"
#include "main/registry.h"
#include "util/log.h"

namespace dm {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fatal(std::string_view message, std::string_view cause) {
  throw StartupError(fmt::format("{}: {}", message, cause));
}

// Step 6 of the set-up: the background update sweep (first 20 s after start, then daily).
void start_background_jobs(AppHandle& app) { github::start_update_scheduler(app); }

// Puts the file in WAL mode, waiting out other processes for up to the busy timeout. The switch
// has to upgrade the read lock it takes to an exclusive one; while another process starting at
// the same moment holds its own read lock, SQLite answers "database is locked" at once instead
// of waiting (both waiting would deadlock), so the busy timeout alone does not cover it.
// Returns false when the file is still busy at the deadline; other errors are thrown.
bool switch_to_wal(db::Connection& connection) {
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + db::kBusyTimeout;
  std::chrono::milliseconds wait{1};
  for (;;) {
    try {
      connection.execute_batch("PRAGMA journal_mode = WAL;");
      return true;
    } catch (const DbError&) {
      const int code = sqlite3_errcode(connection.raw()) & 0xFF;
      if (code != SQLITE_BUSY && code != SQLITE_LOCKED) throw;
      if (steady_clock::now() + wait > deadline) return false;
    }
    std::this_thread::sleep_for(wait);
    wait = std::min(wait * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

std::shared_ptr<AppState> open_app_state(const std::filesystem::path& app_data_dir,
                                         std::shared_ptr<const Environment> environment) {
  std::error_code ec;
  std::filesystem::create_directories(app_data_dir, ec);
  if (ec) fatal("failed to create app data dir", ec.message());

  const fs::path db_file = app_data_dir / "vellomar.db";
  // A database that does not exist yet has nothing to keep as it was: it starts in WAL mode, so
  // the first start's migrations commit without a rollback journal's extra syncs.
  const bool fresh = !fs::exists(db_file, ec) || fs::file_size(db_file, ec) == 0;
  std::optional<db::Connection> connection;
  try {
    connection.emplace(db::Connection::open_app_database(db_file));
    // Only a shortcut: a file still busy after the wait is switched after the migrations.
    if (fresh) (void)switch_to_wal(*connection);
  } catch (const DbError& e) {
    fatal("failed to initialize database", e.what());
  }

  try {
    db::run_migrations(*connection);
    // Switched on once the schema is known good, so a file that fails to migrate stays as it was.
    if (!switch_to_wal(*connection)) throw DbError::sqlite("database is locked");
    // A deploy of thousands of skills logs tens of thousands of rows in one transaction into
    // tables keyed by random ids: with SQLite's default 2 MiB page cache their indexes spill and
    // are read back page by page. 8 MiB holds them (a 10,000-skill deploy to seven targets took
    // 2.9 s with 2 MiB, 2.45 s with 8 and 2.55 s with 32, which also raised its peak memory by
    // 29 MB, since the pages read come from the mapping below). It only grows as pages are used.
    connection->execute_batch("PRAGMA cache_size = -8192;");
    // Pages are read in place from a mapping of the file (up to its first 256 MiB) instead of
    // being copied into buffers of the page cache: with the larger cache every page a read touches
    // got a buffer of its own, and a process that lists the whole library once (the harness, a
    // fresh window) spent more time having those buffers' memory zeroed and mapped by the kernel
    // than on the query. Writes still go through the cache.
    connection->execute_batch("PRAGMA mmap_size = 268435456;");
  } catch (const DbError& e) {
    fatal("failed to run migrations", e.what());
  }
  if (!environment) environment = std::make_shared<const Environment>(Environment::from_process());
  return std::make_shared<AppState>(app_data_dir, std::move(*connection), std::move(environment));
}

void setup_app(AppHandle& app) {
  const auto data_dir = app.data_dir();
  if (!data_dir) fatal("failed to get app data dir", kNoDataDirText);
  const std::filesystem::path& dir = *data_dir;
  try {
    (void)command_table();
  } catch (const std::logic_error& e) {
    fatal("invalid command table", e.what());
  }
  app.manage(open_app_state(dir, app.shared_environment()));
  start_background_jobs(app);
}

}  // namespace dm
