// Upstream update checks: one record on demand, or every tracked record in a sweep (on demand
// or from the background scheduler), each recording what it finds as a pending update.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "github/client.h"
#include "util/json.h"

namespace dm::github {

inline constexpr std::string_view kUpdatesCheckedEvent = "vellomar://updates-checked";
inline constexpr std::string_view kUpdatesAvailableEvent = "vellomar://updates-available";

struct CheckSweepReport {
  uint32_t checked = 0;
  uint32_t updates_found = 0;
  std::vector<std::string> errors;
  bool rate_limited = false;
};

void to_json(Json& j, const CheckSweepReport& r);

// True when an update is pending for the record after the check. The database lock is held
// only for the row work, never across a request. Throws UpdateCheckError.
bool check_skill_update(Client& client, AppState& state, const TrackedSkill& tracked);

struct SweepOptions {
  // Asked between records and during every request; true ends the sweep early (no events).
  std::function<bool()> cancelled;
  // The client's limits (tests narrow them); the endpoints come from the environment.
  ClientOptions client;
};

// Checks every tracked record in turn, stops at the first rate limit, then sends the events.
// Throws DbError when the records cannot be listed.
CheckSweepReport sweep(AppHandle& app, AppState& state, const SweepOptions& options = {});

CheckSweepReport check_all_for_updates(AppHandle& app);
bool check_skill_for_updates(AppState& state, const std::string& skill_id);

}  // namespace dm::github
