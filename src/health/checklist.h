// The per-project checklist: every request re-runs the health checks and records each
// finding in project_check_states (first and last seen); findings no longer reported are
// marked resolved; dismissed ones stay hidden; snoozed ones come back when their time has
// passed. Works for registered projects only (the `projects` row id is the checklist's key).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "health/health_checks.h"
#include "util/json.h"
#include "util/time.h"

namespace dm {
struct AppState;
}

namespace dm::health {

struct ChecklistItem {
  HealthSuggestion finding;
  std::string status;
  std::optional<std::string> snoozed_until;
  std::string first_seen_at;
  std::string last_seen_at;
};

struct ResolvedCheck {
  std::string rule_id;
  std::string title;
  CheckSeverity severity = CheckSeverity::Info;
  std::string resolved_at;
};

struct ChecklistSummary {
  uint32_t critical = 0, warning = 0, info = 0, snoozed = 0, resolved_7d = 0;
};

struct ChecklistSnapshot {
  std::string project_id;
  std::string project_path;
  std::string generated_at;
  std::vector<ChecklistItem> open;
  std::vector<ChecklistItem> snoozed;
  std::vector<ResolvedCheck> recently_resolved;
  ChecklistSummary summary;
  // False for a folder not registered for deployment: it has no checklist to keep, so the
  // snapshot is empty (project_id "") instead of the command failing on a normal state.
  bool registered = true;
};

// The wall clock the checklist reads; tests pass their own.
using WallClock = std::function<UtcTime()>;

ChecklistSnapshot project_checklist(AppState& state, const std::string& project_path, const WallClock& now);
void dismiss_check_at(AppState& state, const std::string& project_path, const std::string& rule_id,
                      const WallClock& now);
void snooze_check_at(AppState& state, const std::string& project_path, const std::string& rule_id,
                     int64_t duration_hours, const WallClock& now);
void undo_check(AppState& state, const std::string& project_path, const std::string& rule_id);

void to_json(Json& j, const ChecklistItem& i);
void to_json(Json& j, const ResolvedCheck& r);
void to_json(Json& j, const ChecklistSummary& s);
void to_json(Json& j, const ChecklistSnapshot& s);

ChecklistSnapshot get_project_checklist(AppState& state, const std::string& project_path);
void dismiss_check(AppState& state, const std::string& project_path, const std::string& rule_id);
void snooze_check(AppState& state, const std::string& project_path, const std::string& rule_id, int64_t duration_hours);
void undo_check_action(AppState& state, const std::string& project_path, const std::string& rule_id);
}  // namespace dm::health
