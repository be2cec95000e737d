/*
 * Builds the three session sources and runs ingestion over them. session_providers creates them in
 * a fixed order, and ingest_all_providers visits each in turn. A source that is not installed
 * sends one closing progress event. An installed source ingests through the shared WithDb and adds
 * its report to the total. An exception from one source becomes an "adapter <id>: ..." error, and
 * the run moves on to the next source. The Claude adapter runs its whole ingest inside one with_db
 * call, while Cursor receives with_db and takes the lock itself.
 */
#include "sessions/ingest.h"

#include <fmt/format.h>

#include "db/connection.h"
#include "sessions/project_dirs.h"
#include "util/lock_mark.h"

namespace dm::sessions {
namespace fs = std::filesystem;

// clock_ is declared before last_, so it is built first and can be called here; the first event is
// due only one interval after construction.
ProgressThrottle::ProgressThrottle(Clock clock) : clock_(std::move(clock)), last_(clock_()) {}

// With a clock at 0 ms when constructed, this is false at 150 ms and true from 200 ms on, until
// sent() moves last_.
bool ProgressThrottle::due() { return clock_() - last_ >= kInterval; }

void ProgressThrottle::sent() { last_ = clock_(); }

namespace {

// The error_code overload makes an unreadable path count as absent instead of throwing; no path at
// all (no home folder) is also false.
bool entry_exists(const std::optional<fs::path>& p) {
  std::error_code ec;
  return p && fs::exists(*p, ec);
}

class ClaudeProvider : public SessionProvider {
 public:
  explicit ClaudeProvider(SessionRoots roots) : roots_(std::move(roots)) {}
  std::string id() const override { return "claude"; }
  bool is_installed() const override { return entry_exists(claude_projects_dir(roots_.home)); }
  std::vector<DiscoveredProject> discover() const override {
    if (!is_installed()) return {};
    try {
      return discover_claude_projects(roots_);
    } catch (const std::exception& e) {
      // The message is kept as is, with no "io:" or "db:" prefix.
      throw SessionError::other(e.what());
    }
  }
  SessionIngestReport ingest(const WithDb& with_db, const ProgressFn& progress,
                             ProgressThrottle::Clock clock) const override {
    // Returns an empty report without calling with_db, so an absent source never takes the lock.
    if (!is_installed()) return {};
    // The one place files are read while the database lock is held: the run keeps the lock
    // from its stored positions to its last commit and reads the transcripts in between (on
    // read-ahead threads too, which carry no mark). Transcripts are opened without blocking and
    // only when regular files, so reading them under the lock never waits on a FIFO or device.
    SessionIngestReport report;
    with_db([&](db::Connection& conn) {
      // The mark lives only for the body of this lambda, so it covers exactly the span the lock is
      // held.
      const IoUnderLock transcripts("session ingestion reads transcripts while it holds the lock");
      // with_db returns nothing, so the result leaves the lambda through the captured report.
      report = ingest_claude_transcripts(conn, roots_, progress, std::move(clock));
    });
    return report;
  }

 private:
  SessionRoots roots_;
};

class CursorProvider : public SessionProvider {
 public:
  explicit CursorProvider(SessionRoots roots) : roots_(std::move(roots)) {}
  std::string id() const override { return "cursor"; }
  bool is_installed() const override {
    return entry_exists(cursor_workspace_storage_dir(roots_.home, roots_.config_home));
  }
  std::vector<DiscoveredProject> discover() const override { return discover_cursor_workspaces(roots_); }
  SessionIngestReport ingest(const WithDb& with_db, const ProgressFn& progress,
                             ProgressThrottle::Clock clock) const override {
    // The lock is not taken here; the routine calls with_db only around each store's writes.
    return ingest_cursor_workspaces(with_db, roots_, progress, std::move(clock));
  }

 private:
  SessionRoots roots_;
};

// Known, but its store holds nothing this application reads.
class WindsurfProvider : public SessionProvider {
 public:
  explicit WindsurfProvider(SessionRoots roots) : roots_(std::move(roots)) {}
  std::string id() const override { return "windsurf"; }
  bool is_installed() const override { return entry_exists(windsurf_dir(roots_.home)); }
  // Windsurf can be installed but never discovers or ingests anything.
  std::vector<DiscoveredProject> discover() const override { return {}; }
  SessionIngestReport ingest(const WithDb&, const ProgressFn&, ProgressThrottle::Clock) const override { return {}; }

 private:
  SessionRoots roots_;
};

}  // namespace

// Each adapter gets its own copy of roots; the order here is the order the driver visits.
std::vector<std::unique_ptr<SessionProvider>> session_providers(const SessionRoots& roots) {
  std::vector<std::unique_ptr<SessionProvider>> out;
  out.push_back(std::make_unique<ClaudeProvider>(roots));
  out.push_back(std::make_unique<CursorProvider>(roots));
  out.push_back(std::make_unique<WindsurfProvider>(roots));
  return out;
}

SessionIngestReport ingest_all_providers(db::Connection& conn, const SessionRoots& roots, const ProgressFn& progress,
                                         ProgressThrottle::Clock clock) {
  // Adapts a plain connection to WithDb by running the body directly, without any lock.
  return ingest_all_providers([&conn](const std::function<void(db::Connection&)>& body) { body(conn); }, roots,
                              progress, std::move(clock));
}

SessionIngestReport ingest_all_providers(const WithDb& with_db, const SessionRoots& roots, const ProgressFn& progress,
                                         ProgressThrottle::Clock clock) {
  SessionIngestReport report;
  for (const auto& provider : session_providers(roots)) {
    if (!provider->is_installed()) {
      // The closing event carries only the provider id and done, so listeners still see every
      // source finish.
      SessionIngestProgress closing;
      closing.provider = provider->id();
      closing.done = true;
      progress(closing);
      continue;
    }
    try {
      // clock is passed by value, so each adapter gets its own copy of the same clock.
      report.add(provider->ingest(with_db, progress, clock));
    } catch (const std::exception& e) {
      report.errors.push_back(fmt::format("adapter {}: {}", provider->id(), e.what()));
    }
  }
  return report;
}

}  // namespace dm::sessions
