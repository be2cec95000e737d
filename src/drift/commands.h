// The drift commands: list, count, check on demand, show and resolve drift events.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "drift/records.h"

namespace dm::drift {

inline constexpr std::string_view kKeepCurrent = "keep_current";
inline constexpr std::string_view kTakeFromDisk = "take_from_disk";

// Commands (asynchronous).
// The listings write their rows straight to JSON text.
JsonText get_drift_events(AppState& state, const std::optional<std::string>& project_id,
                          const std::optional<bool>& only_unresolved);
std::vector<DriftSummary> get_drift_summary(AppState& state);
// Reads the project's included items under the lock, reads and hashes their files without
// it, and applies each result after re-reading its row. Answers the project's open events.
// A project folder that is missing or refused fails it with the reason.
JsonText refresh_drift_for_project(AppState& state, const std::string& project_id);
// The same check, answering also how many tracked files it judged and each one it could not (a
// link that leads out, something that is no regular file, a file that cannot be read), with
// the reason.
DriftCheckReport check_drift_for_project(AppState& state, const std::string& project_id);
DriftDiff get_drift_diff(AppState& state, const std::string& event_id);
// Closes an open event. "take_from_disk" accepts the content the event captured (what its diff
// showed), never a later state of the file. Then the file is looked at once more: a change made
// after the event was raised, which the watcher left alone while the event was open, becomes
// its own open event at once (announced as the watcher announces events).
void mark_drift_resolved(AppState& state, AppHandle& app, const std::string& event_id, const std::string& resolution);

// Registers these and the watcher's two commands.
void register_drift_commands(CommandTable& table);

}  // namespace dm::drift
