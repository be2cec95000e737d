/*
 * Checks tracked skills against their upstream GitHub files and records what it finds as pending
 * updates. check_skill_update fetches upstream without holding the database lock. Then, under one
 * lock, it stamps the check time, re-reads the coordinates and pending row, and clears, keeps or
 * writes the pending update. sweep runs that over every listed record with one client and emits
 * the checked and available events at the end. Database failures inside a check surface as
 * network-kind UpdateCheckErrors, and only a rate limit stops a sweep.
 */
#include "github/checks.h"

#include <fmt/format.h>

#include "github/import.h"
#include "github/pending_rows.h"
#include "library/skill_rows.h"
#include "util/errors.h"
#include "util/log.h"

namespace dm::github {

void to_json(Json& j, const CheckSweepReport& r) {
  j = Json::object();
  j["checked"] = r.checked;
  j["updates_found"] = r.updates_found;
  j["errors"] = r.errors;
  j["rate_limited"] = r.rate_limited;
}

namespace {

// Whether the library text is no longer what was last taken from upstream: neither the
// upstream text itself (after an applied update) nor the form the import stored it in.
bool user_diverged(const library::Skill& skill, const GitHubCoords& coords) {
  // A skill unchanged since the last import or applied update is not diverged. Otherwise it counts
  // as diverged unless it matches the stored imported form; with no imported form, any difference
  // counts.
  if (!content_differs_ignoring_crlf(skill.raw_content, coords.imported_raw_content)) return false;
  const auto imported_form = imported_library_form(coords);
  return !imported_form || content_differs_ignoring_crlf(skill.raw_content, *imported_form);
}

// Database failures are rethrown as network-kind errors, so a sweep records them against the
// record and carries on.
std::optional<GitHubCoords> current_coords(AppState& state, std::string_view skill_id) {
  try {
    auto c = state.lock_db();
    return find_github_coords(*c, skill_id);
  } catch (const DbError& e) {
    throw UpdateCheckError::network(e.what());
  }
}

Client make_client(AppState& state, ClientOptions options) {
  return Client(Endpoints::from_environment(state.env()), settings_token(state.app_data_dir), std::move(options));
}

}  // namespace

bool check_skill_update(Client& client, AppState& state, const TrackedSkill& tracked) {
  // The origin is read again: an update applied since the sweep listed its records moved it.
  const auto before = current_coords(state, tracked.id);
  if (!before) return false;  // no longer tracked
  const UpstreamFile upstream = client.fetch_upstream(*before);

  // The lock is taken only after the request has returned, so a slow request does not hold it.
  auto c = state.lock_db();
  try {
    // A failed check-time stamp is only logged; the check goes on.
    touch_last_checked(*c, tracked.id);
  } catch (const DbError& e) {
    log::debug(kLogTarget, "last_checked_at of {} not written: {}", tracked.id, e.what());
  }
  std::optional<GitHubCoords> coords;
  try {
    // Read again under the lock: if the record stopped being tracked while the request ran,
    // nothing is written.
    coords = find_github_coords(*c, tracked.id);
  } catch (const DbError& e) {
    throw UpdateCheckError::network(e.what());
  }
  if (!coords) return false;
  std::optional<PendingUpdate> pending;
  try {
    pending = get_pending_update(*c, tracked.id);
  } catch (const DbError& e) {
    throw UpdateCheckError::network(e.what());
  }
  // Upstream matches what the library last took, so any pending row is stale and is removed, and
  // no update is reported.
  if (upstream.sha == coords->blob_sha) {
    try {
      delete_pending_update(*c, tracked.id);
    } catch (const DbError& e) {
      log::debug(kLogTarget, "pending update of {} not removed: {}", tracked.id, e.what());
    }
    return false;
  }
  // This blob is already pending. Returning false leaves the row as it is, so a sweep's
  // updates_found counts only newly recorded blobs.
  if (pending && pending->upstream_blob_sha == upstream.sha) return false;
  try {
    const library::Skill skill = library::get_skill_by_id(*c, tracked.id);
    // The divergence flag is computed against the library text as it is now, so edits made after
    // an earlier pending row are reflected when a newer blob arrives.
    upsert_pending_update(*c, tracked.id, upstream.sha, upstream.content, user_diverged(skill, *coords));
  } catch (const DbError& e) {
    throw UpdateCheckError::network(e.what());
  }
  return true;
}

CheckSweepReport sweep(AppHandle& app, AppState& state, const SweepOptions& options) {
  std::vector<TrackedSkill> tracked;
  {
    auto c = state.lock_db();
    tracked = list_tracked_skills(*c);
  }
  ClientOptions client_options = options.client;
  // The sweep's cancel test is also handed to the client so a request in flight can end early.
  // When none is given, the client's own test stays.
  if (options.cancelled) client_options.cancelled = options.cancelled;
  Client client = make_client(state, std::move(client_options));

  CheckSweepReport report;
  for (const TrackedSkill& record : tracked) {
    // Checked before each record. A cancelled sweep returns its partial report without emitting
    // any event.
    if (options.cancelled && options.cancelled()) {
      log::info("vellomar_lib::update_scheduler", "update_scheduler: sweep stopped after {} of {} records",
                report.checked, tracked.size());
      return report;
    }
    try {
      if (check_skill_update(client, state, record)) ++report.updates_found;
      // Only records that finish without an error count as checked; a failed record adds an error
      // line instead.
      ++report.checked;
    } catch (const UpdateCheckError& e) {
      if (e.kind() == UpdateCheckError::Kind::RateLimited) {
        report.errors.push_back(fmt::format("{}: rate-limited; pausing sweep", record.name));
        report.rate_limited = true;
        // A rate limit ends the loop, so the remaining records are not tried in this sweep.
        break;
      }
      report.errors.push_back(fmt::format("{}: {}", record.name, e.what()));
    }
  }
  // A cancellation during the last record also suppresses both events.
  if (options.cancelled && options.cancelled()) return report;
  app.emit(kUpdatesCheckedEvent, Json(report));
  // The second event carries only the count and is sent only when something new was recorded.
  if (report.updates_found >= 1) app.emit(kUpdatesAvailableEvent, Json(report.updates_found));
  return report;
}

CheckSweepReport check_all_for_updates(AppHandle& app) {
  auto state = app.state();
  if (!state) throw CommandError("application state is not ready");
  return github::sweep(app, *state);
}

bool check_skill_for_updates(AppState& state, const std::string& skill_id) {
  std::optional<GitHubCoords> coords;
  {
    auto c = state.lock_db();
    coords = find_github_coords(*c, skill_id);  // DbError: "Serialization error: {}" / "Database error: {}"
  }
  // Unlike in the sweep, an untracked record is an error here. Check errors become CommandErrors
  // carrying the same message.
  if (!coords) throw CommandError("skill is not GitHub-tracked");
  github::Client client = github::make_client(state, {});
  try {
    // The name is left empty because only the sweep's error lines use it.
    return github::check_skill_update(client, state, TrackedSkill{skill_id, "", *coords});
  } catch (const github::UpdateCheckError& e) {
    throw CommandError(e.what());
  }
}

}  // namespace dm::github
