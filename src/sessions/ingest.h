// The session adapters and the ingestion driver: every installed source is read in turn into
// the session tables, with throttled progress events.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sessions/records.h"

namespace dm::db {
class Connection;
}

namespace dm::sessions {

// Where the sources live: the home and configuration folders as start-up resolved them.
struct SessionRoots {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> config_home;
};

using ProgressFn = std::function<void(const SessionIngestProgress&)>;

// Sends at most one intermediate event per interval on a monotonic clock; the clock restarts
// when an event has been sent, so work done between deciding and sending (a commit) never
// shortens the gap to the next one.
class ProgressThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kInterval{200};

  explicit ProgressThrottle(Clock clock = [] { return std::chrono::steady_clock::now(); });
  // True when an event is due; the caller sends it, then calls sent().
  bool due();
  // Restarts the clock: called right after an event went out.
  void sent();

 private:
  Clock clock_;
  std::chrono::steady_clock::time_point last_;
};

// The failure of a whole adapter; what() is its display text ("io: ...", "db: ...", ...).
class SessionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  static SessionError not_installed(const std::string& id) { return SessionError("provider " + id + " not installed"); }
  static SessionError io(const std::string& text) { return SessionError("io: " + text); }
  static SessionError db(const std::string& text) { return SessionError("db: " + text); }
  static SessionError other(const std::string& text) { return SessionError(text); }
};

// Runs `body` with the application's connection locked. The adapters call it for their
// database work only, so an outside file is never opened while the lock is held.
using WithDb = std::function<void(const std::function<void(db::Connection&)>& body)>;

class SessionProvider {
 public:
  virtual ~SessionProvider() = default;
  virtual std::string id() const = 0;
  virtual bool is_installed() const = 0;
  virtual std::vector<DiscoveredProject> discover() const = 0;  // throws SessionError
  virtual SessionIngestReport ingest(const WithDb& with_db, const ProgressFn& progress,
                                     ProgressThrottle::Clock clock) const = 0;
};

// Claude Code, Cursor and Windsurf, in the order the driver visits them.
std::vector<std::unique_ptr<SessionProvider>> session_providers(const SessionRoots& roots);

// Runs every adapter in order and sums their reports; each takes the database lock through
// `with_db` only for its database work.
SessionIngestReport ingest_all_providers(
    const WithDb& with_db, const SessionRoots& roots, const ProgressFn& progress,
    ProgressThrottle::Clock clock = [] { return std::chrono::steady_clock::now(); });
// The same over a connection the caller holds alone.
SessionIngestReport ingest_all_providers(
    db::Connection& conn, const SessionRoots& roots, const ProgressFn& progress,
    ProgressThrottle::Clock clock = [] { return std::chrono::steady_clock::now(); });

// The Claude Code adapter's reading of HOME/.claude/projects. Throws SessionError when there
// is no home folder.
SessionIngestReport ingest_claude_transcripts(db::Connection& conn, const SessionRoots& roots,
                                              const ProgressFn& progress, ProgressThrottle::Clock clock);

// The Cursor adapter: every workspace store read again, prompts offered to the unique key.
// Throws SessionError (io) when the storage folder cannot be listed.
// Each store is read with the lock let go, then its prompts are written under it.
SessionIngestReport ingest_cursor_workspaces(const WithDb& with_db, const SessionRoots& roots,
                                             const ProgressFn& progress, ProgressThrottle::Clock clock);
std::vector<DiscoveredProject> discover_cursor_workspaces(const SessionRoots& roots);

// Claude Code's project folders with their transcript counts; throws std::runtime_error with
// "no home directory found" or "failed to read {}: {}".
std::vector<DiscoveredProject> discover_claude_projects(const SessionRoots& roots);

}  // namespace dm::sessions
