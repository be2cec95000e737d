// The drift watcher: a background job that watches the folders holding every included
// inventory file and records drift events as they change. It follows the inventory while it
// runs: files tracked later are watched from then on, files no longer tracked are dropped.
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
#include "drift/records.h"
#include "util/json.h"
#include "util/project_files.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::drift {

inline constexpr std::string_view kDriftWatcherJob = "vellomar-drift-watcher";
inline constexpr std::string_view kDriftLogTarget = "vellomar_lib::watcher::drift";
// Sent to the interface after the watcher recorded events: {"count": n, "project_ids": [...]}
// (each project once, in the order its first event was recorded).
inline constexpr std::string_view kDriftRecordedEvent = "vellomar://drift-recorded";
// A changed file is judged once it has been quiet this long, so one save is one judgement.
inline constexpr std::chrono::milliseconds kDriftBatchWindow{150};
// A file written while a handle on it is still open (or truncated, or mapped) is judged once
// it has been quiet this long instead: its writer may not be done yet.
inline constexpr std::chrono::milliseconds kDriftOpenWriterQuiet{1500};
// How often the watched files are looked at for changes that raise no file event (writes
// through a memory map kept open), and unwatched folders of tracked files are tried again.
inline constexpr std::chrono::milliseconds kDriftStatSweep{1000};

// Whether a folder of tracked files is there to be watched (the watcher asks the door: a folder
// inside its project, links inside followed).
using FolderCheck = std::function<bool(const std::filesystem::path&)>;

// Registers each distinct folder that holds one of `tracked_paths` and that `is_folder` accepts,
// once, in order. A folder that cannot be watched is logged ("could not watch {}: {}") and the
// rest go on. Answers the folders registered.
std::vector<std::filesystem::path> register_watch_folders(
    const std::vector<std::filesystem::path>& tracked_paths, const FolderCheck& is_folder,
    const std::function<std::error_code(const std::filesystem::path&)>& add_folder);

// Registers each of `folders` that `is_folder` accepts, in order, logging the ones that cannot
// be watched as register_watch_folders does. Answers the folders registered.
std::vector<std::filesystem::path> watch_each_folder(
    const std::vector<std::filesystem::path>& folders, const FolderCheck& is_folder,
    const std::function<std::error_code(const std::filesystem::path&)>& add_folder);

// What one window of file events asks the watcher to check.
struct WatchBatch {
  std::set<std::string> paths;                   // changed entries, sorted, each once
  std::set<std::filesystem::path> gone_folders;  // watched folders that were removed or moved
  bool overflow = false;                         // the kernel dropped events: every tracked file may have changed
};

// Checks the included rows a batch names: every row of each changed path, every tracked file
// of a folder that is gone, and every tracked file after an overflow. Reads rows under the
// database lock, looks at the files without it (below their projects' folders, judged by
// `rule`, through the door), and applies each result after re-reading its row. A database
// failure is logged and the batch dropped (the next change retries). Answers the events
// recorded.
std::vector<DriftEvent> handle_watch_batch(Locked<db::Connection>& db, const ProjectFolderRule& rule,
                                           const WatchBatch& batch);

// The payload of kDriftRecordedEvent for the events of one batch.
Json drift_recorded_payload(const std::vector<DriftEvent>& events);

// Commands (asynchronous). A start while one runs does nothing; a stop when idle is null too.
// A start first compares every tracked file with its row, as an event for it would, and records
// (and announces) what changed while nothing watched; then it watches.
void start_drift_watcher(AppState& state, AppHandle& app);
void stop_drift_watcher(AppState& state);

void register_drift_watcher_commands(CommandTable& table);

}  // namespace dm::drift
