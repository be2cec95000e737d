/*
 * Keeps a per-project checklist of health findings in the project_check_states table, keyed by
 * project id and rule id. project_checklist runs the health checks without holding the database
 * lock. It then takes the lock, upserts one row per finding, marks older unseen rows resolved and
 * reads the rows back. It splits them into open and snoozed items, adds the rows resolved in the
 * last seven days, and counts open items by severity. The dismiss, snooze and undo commands each
 * rewrite the status of one row. The *_at forms take an injected clock; the public wrappers pass
 * UtcTime::now.
 */
#include "health/checklist.h"

#include <fmt/format.h>

#include "app/app_state.h"
#include "deploy/deploy.h"
#include "deploy/deploy_rows.h"
#include "health/project_folder.h"
#include "util/errors.h"
#include "util/path_guard.h"
#include "util/utf8.h"

namespace dm::health {

namespace {

constexpr int64_t kSecondsPerHour = 3600;
// 604800 seconds; the look-back window for the recently_resolved list.
constexpr int64_t kSevenDays = 7 * 24 * kSecondsPerHour;
// 0001-01-01T00:00:00Z and 10000-01-01T00:00:00Z: snooze ends must fall between.
constexpr int64_t kFirstYearStart = -62135596800;
constexpr int64_t kYear10000Start = 253402300800;

// The DbError's what() text, used as the cause in every wrapped CommandError below.
std::string cause_of(const DbError& e) { return e.what(); }

// The latest last_seen_at stored for the project.
std::optional<UtcTime> latest_seen(db::Connection& c, const std::string& project_id) {
  // MAX compares the stored strings as text. The result is the latest time only as far as the
  // stored timestamps sort chronologically as strings.
  auto stmt = c.prepare("SELECT MAX(last_seen_at) FROM project_check_states WHERE project_id = ?1");
  stmt.bind(1, project_id);
  // A project with no rows still yields one row holding NULL, so both the no-row and the NULL case
  // give nullopt.
  if (!stmt.step() || stmt.is_null(0)) return std::nullopt;
  return parse_rfc3339(stmt.text(0));
}

// Records that finding f was seen at time t. A new rule gets an 'open' row whose first and last
// seen are both t. An existing row keeps its status, so a dismissed rule stays dismissed. A snooze
// that has run out reverts to 'open', and resolved_at is cleared because the finding is back.
// Database errors become a CommandError naming the rule.
void upsert_seen(db::Connection& c, const std::string& project_id, const HealthSuggestion& f, const std::string& t) {
  try {
    const std::string severity(severity_text(f.severity));
    std::optional<std::string> status;
    std::optional<std::string> until;
    {
      auto read = c.prepare(
          "SELECT status, snoozed_until FROM project_check_states\n             WHERE project_id = ?1 AND rule_id = "
          "?2");
      read.bind_all(project_id, f.rule_id);
      if (read.step()) {
        status = read.text(0);
        until = read.optional_text(1);
      }
    }
    if (!status) {
      c.prepare(
           "INSERT INTO project_check_states\n                 (project_id, rule_id, status, first_seen_at, "
           "last_seen_at, last_title, last_severity)\n                 VALUES (?1, ?2, 'open', ?3, ?3, ?4, ?5)")
          .bind_all(project_id, f.rule_id, t, f.title, severity)
          .execute();
      return;
    }
    // The comparison is on the timestamp text. For example, an until of 2024-05-01T10:00:00Z
    // against a t of 2024-05-02T09:00:00Z reopens the row. A snoozed row with no until also
    // reopens.
    if (*status == "snoozed" && (!until || *until <= t)) status = "open";
    // The CASE keeps snoozed_until only while the row stays snoozed, so a reopened row loses its
    // stale end time.
    c.prepare(
         "UPDATE project_check_states\n                 SET status = ?3,\n                     snoozed_until = "
         "CASE WHEN ?3 = 'snoozed' THEN snoozed_until ELSE NULL END,\n                     last_seen_at = ?4,\n    "
         "                 last_title = ?5,\n                     last_severity = ?6,\n                     "
         "resolved_at = NULL\n                 WHERE project_id = ?1 AND rule_id = ?2")
        .bind_all(project_id, f.rule_id, *status, t, f.title, severity)
        .execute();
  } catch (const DbError& e) {
    throw CommandError(fmt::format("upsert_seen({}): {}", f.rule_id, cause_of(e)));
  }
}

// Returns up to 50 rows resolved at or after cutoff, newest first. Rows without a stored title or
// severity read back as "" and info.
std::vector<ResolvedCheck> recently_resolved(db::Connection& c, const std::string& project_id,
                                             const std::string& cutoff) {
  try {
    auto stmt = c.prepare(
        "SELECT rule_id, COALESCE(last_title, ''), COALESCE(last_severity, 'info'), resolved_at\n         FROM "
        "project_check_states\n         WHERE project_id = ?1\n           AND resolved_at IS NOT NULL\n           AND "
        "resolved_at >= ?2\n         ORDER BY resolved_at DESC\n         LIMIT 50");
    stmt.bind_all(project_id, cutoff);
    std::vector<ResolvedCheck> out;
    while (stmt.step())
      out.push_back(ResolvedCheck{stmt.text(0), stmt.text(1), severity_from_text(stmt.text(2)), stmt.text(3)});
    return out;
  } catch (const DbError& e) {
    throw CommandError(fmt::format("recently_resolved: {}", cause_of(e)));
  }
}

// Returns b when it is present and strictly later than a, and a otherwise.
UtcTime later(UtcTime a, std::optional<UtcTime> b) { return b && *b > a ? *b : a; }

// One nanosecond after `t`.
UtcTime just_after(UtcTime t) {
  // Carries into seconds at one billion nanoseconds. For example, {5 s, 999999999 ns} becomes {6
  // s, 0 ns}.
  if (++t.nanos == 1'000'000'000) {
    t.nanos = 0;
    ++t.seconds;
  }
  return t;
}

// The registered project of a folder, or none when it is not registered; a failing query
// fails the command in the lookup's words.
std::optional<std::string> registered_project_id(AppState& state, const std::string& project_path) {
  // The lock guard lives only for this lookup, so the lock is released before the health checks
  // run.
  auto db = state.lock_db();
  try {
    return deploy::find_project_id_by_path(*db, project_path);
  } catch (const DbError& e) {
    throw CommandError(fmt::format("project not found for path {}: {}", lossy_utf8(project_path), e.cause()));
  }
}

}  // namespace

// Only one database lock is taken after the checks, so the upserts, the resolve pass and the
// read-back see one consistent table. Any CommandError aborts the whole snapshot.
ChecklistSnapshot project_checklist(AppState& state, const std::string& project_path, const WallClock& now) {
  // The folder is opened first, so a path the folder rule rejects fails before any database
  // access.
  const ProjectFolder folder = open_checked_project(project_path, folder_rule_of(state));
  ChecklistSnapshot snap;
  snap.project_path = project_path;
  const auto registered_id = registered_project_id(state, project_path);
  // An unregistered folder returns an empty snapshot with registered false and a generation time,
  // and writes nothing.
  if (!registered_id) {
    snap.registered = false;
    snap.generated_at = format_rfc3339(now());
    return snap;
  }
  const std::string& project_id = *registered_id;
  snap.project_id = project_id;
  // The checks read files and run git: never under the database lock.
  const HealthReport report = build_health_report(folder, project_path, state.env().home);

  auto db = state.lock_db();
  // Strictly after the previous scan, so findings it saw and this one does not are resolved
  // even when the clock has gone back.
  const auto previous = latest_seen(*db, project_id);
  // The scan time is the later of now and one nanosecond past the previous latest sighting. For
  // example, with a previous sighting at 10:00:00.5 and a clock reading 09:59:00, the scan time is
  // 10:00:00.500000001.
  const UtcTime scan = later(now(), previous ? std::optional(just_after(*previous)) : std::nullopt);
  const std::string scan_text = format_rfc3339(scan);
  // Each sighting is stamped no earlier than scan, even though the clock is read again here. This
  // keeps every finding upserted in this pass out of the resolve UPDATE below.
  for (const auto& f : report.suggestions) upsert_seen(*db, project_id, f, format_rfc3339(later(now(), scan)));

  try {
    // Resolves every non-dismissed, not yet resolved row last seen before this scan, including
    // snoozed ones. Rows already resolved keep their first resolved_at.
    db->prepare(
          "UPDATE project_check_states\n         SET resolved_at = ?2\n         WHERE project_id = ?1\n           AND "
          "status != 'dismissed'\n           AND resolved_at IS NULL\n           AND last_seen_at < ?2")
        .bind_all(project_id, scan_text)
        .execute();
  } catch (const DbError& e) {
    throw CommandError(fmt::format("mark_resolved_since: {}", cause_of(e)));
  }

  for (const auto& f : report.suggestions) {
    ChecklistItem item{f, {}, {}, {}, {}};
    try {
      auto stmt = db->prepare(
          "SELECT rule_id, status, snoozed_until, first_seen_at, last_seen_at\n         FROM project_check_states\n "
          "        WHERE project_id = ?1 AND rule_id = ?2");
      stmt.bind_all(project_id, f.rule_id);
      // Every finding was just upserted, so a missing row is reported as a command error. This
      // CommandError is not caught by the DbError handler below.
      if (!stmt.step()) throw CommandError(fmt::format("missing state row for {}", f.rule_id));
      item.status = stmt.text(1);
      item.snoozed_until = stmt.optional_text(2);
      item.first_seen_at = stmt.text(3);
      item.last_seen_at = stmt.text(4);
    } catch (const DbError& e) {
      throw CommandError(fmt::format("get_state({}): {}", f.rule_id, cause_of(e)));
    }
    // Dismissed findings are left out of both lists. Expired snoozes were already turned to 'open'
    // by upsert_seen.
    if (item.status == "snoozed")
      snap.snoozed.push_back(std::move(item));
    else if (item.status != "dismissed")
      snap.open.push_back(std::move(item));
  }

  // Subtracting 604800 seconds leaves nanos unchanged.
  UtcTime cutoff = now();
  cutoff.seconds -= kSevenDays;
  snap.recently_resolved = recently_resolved(*db, project_id, format_rfc3339(cutoff));
  // Only open items are counted by severity; snoozed and resolved rows have their own counts.
  for (const auto& i : snap.open) {
    switch (i.finding.severity) {
      case CheckSeverity::Critical: ++snap.summary.critical; break;
      case CheckSeverity::Warning: ++snap.summary.warning; break;
      case CheckSeverity::Info: ++snap.summary.info; break;
    }
  }
  snap.summary.snoozed = static_cast<uint32_t>(snap.snoozed.size());
  snap.summary.resolved_7d = static_cast<uint32_t>(snap.recently_resolved.size());
  // The clock is read again here, so generated_at can be later than the scan time.
  snap.generated_at = format_rfc3339(now());
  return snap;
}

void dismiss_check_at(AppState& state, const std::string& project_path, const std::string& rule_id,
                      const WallClock& now) {
  // The path is checked for NUL bytes before it is used to look up the project.
  refuse_nul_in_path(project_path);
  const std::string project_id = deploy::project_id_by_path(state, project_path);
  auto db = state.lock_db();
  // A rule with no stored row matches nothing, and the UPDATE completes without error.
  db->prepare(
        "UPDATE project_check_states\n         SET status = 'dismissed', dismissed_at = ?3, snoozed_until = NULL\n   "
        "      WHERE project_id = ?1 AND rule_id = ?2")
      .bind_all(project_id, rule_id, format_rfc3339(now()))
      .execute();
}

void snooze_check_at(AppState& state, const std::string& project_path, const std::string& rule_id,
                     int64_t duration_hours, const WallClock& now) {
  refuse_nul_in_path(project_path);
  // Both the hours-to-seconds product and the sum with now are overflow-checked. The end must also
  // lie within years 1 through 9999. For example, 24 hours from now adds 86400 seconds. Negative
  // durations are accepted while the end stays in range.
  UtcTime until = now();
  int64_t offset = 0;
  if (__builtin_mul_overflow(duration_hours, kSecondsPerHour, &offset) ||
      __builtin_add_overflow(until.seconds, offset, &until.seconds) || until.seconds < kFirstYearStart ||
      until.seconds >= kYear10000Start)
    throw CommandError(fmt::format("snooze duration out of range: {} hours", duration_hours));
  const std::string project_id = deploy::project_id_by_path(state, project_path);
  auto db = state.lock_db();
  db->prepare(
        "UPDATE project_check_states\n         SET status = 'snoozed', snoozed_until = ?3, dismissed_at = NULL\n     "
        "    WHERE project_id = ?1 AND rule_id = ?2")
      .bind_all(project_id, rule_id, format_rfc3339(until))
      .execute();
}

void undo_check(AppState& state, const std::string& project_path, const std::string& rule_id) {
  refuse_nul_in_path(project_path);
  const std::string project_id = deploy::project_id_by_path(state, project_path);
  auto db = state.lock_db();
  // Clears every state timestamp. The next checklist run then treats the row like a fresh open
  // one, resolving it if the finding is gone.
  db->prepare(
        "UPDATE project_check_states\n         SET status = 'open', snoozed_until = NULL, dismissed_at = NULL, "
        "resolved_at = NULL\n         WHERE project_id = ?1 AND rule_id = ?2")
      .bind_all(project_id, rule_id)
      .execute();
}

// Starts from the finding's own JSON and adds the state fields beside it in the same object.
void to_json(Json& j, const ChecklistItem& i) {
  to_json(j, i.finding);
  j["status"] = i.status;
  j["snoozed_until"] = optional_json(i.snoozed_until);
  j["first_seen_at"] = i.first_seen_at;
  j["last_seen_at"] = i.last_seen_at;
}

void to_json(Json& j, const ResolvedCheck& r) {
  j = Json::object();
  j["rule_id"] = r.rule_id;
  j["title"] = r.title;
  j["severity"] = r.severity;
  j["resolved_at"] = r.resolved_at;
}

void to_json(Json& j, const ChecklistSummary& s) {
  j = Json::object();
  j["critical"] = s.critical;
  j["warning"] = s.warning;
  j["info"] = s.info;
  j["snoozed"] = s.snoozed;
  j["resolved_7d"] = s.resolved_7d;
}

void to_json(Json& j, const ChecklistSnapshot& s) {
  j = Json::object();
  j["project_id"] = s.project_id;
  j["project_path"] = s.project_path;
  j["generated_at"] = s.generated_at;
  j["open"] = s.open;
  j["snoozed"] = s.snoozed;
  j["recently_resolved"] = s.recently_resolved;
  j["summary"] = s.summary;
  j["registered"] = s.registered;
}

// Each public command below forwards to its counterpart with the real clock, or directly for undo.
ChecklistSnapshot get_project_checklist(AppState& state, const std::string& project_path) {
  return project_checklist(state, project_path, UtcTime::now);
}

void dismiss_check(AppState& state, const std::string& project_path, const std::string& rule_id) {
  dismiss_check_at(state, project_path, rule_id, UtcTime::now);
}

void snooze_check(AppState& state, const std::string& project_path, const std::string& rule_id,
                  int64_t duration_hours) {
  snooze_check_at(state, project_path, rule_id, duration_hours, UtcTime::now);
}

void undo_check_action(AppState& state, const std::string& project_path, const std::string& rule_id) {
  undo_check(state, project_path, rule_id);
}

}  // namespace dm::health
