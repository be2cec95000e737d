// The drift watcher: a background job that watches the folders holding every included
// inventory file and records drift events as they change. The set of folders is fixed when
// it starts; a restart brings newly tracked files under watch.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/background.h"
#include "app/command_table.h"

namespace dm {

inline constexpr std::string_view kDriftWatcherJob = "vellomar-drift-watcher";
inline constexpr std::string_view kDriftLogTarget = "vellomar_lib::watcher::drift";
// Events that arrive within this time of a batch's first event are handled with it.
inline constexpr std::chrono::milliseconds kDriftBatchWindow{150};

// Registers each distinct existing folder that holds one of `tracked_paths`, once, in order.
// A folder that cannot be watched is logged ("could not watch {}: {}") and the rest go on.
// Answers the folders registered.
std::vector<std::filesystem::path> register_watch_folders(
    const std::vector<std::filesystem::path>& tracked_paths,
    const std::function<std::error_code(const std::filesystem::path&)>& add_folder);

// What one window of file events asks the watcher to check.
struct WatchBatch {
  std::set<std::string> paths;                   // changed entries, sorted, each once
  std::set<std::filesystem::path> gone_folders;  // watched folders that were removed or moved
  bool overflow = false;                         // the kernel dropped events: every tracked file may have changed
};

// Checks the included rows a batch names: every row of each changed path, every tracked file
// of a folder that is gone, and every tracked file after an overflow. Reads rows under the
// database lock, looks at the files without it, and applies each result after re-reading its
// row. A database failure is logged and the batch dropped (the next change retries).
void handle_watch_batch(Locked<db::Connection>& db, const WatchBatch& batch);

// Commands (asynchronous). A start while one runs does nothing; a stop when idle is null too.
void start_drift_watcher(AppState& state, AppHandle& app);
void stop_drift_watcher(AppState& state);

void register_drift_watcher_commands(CommandTable& table);

}  // namespace dm
