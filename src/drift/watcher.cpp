#include "drift/watcher.h"

#include <fmt/format.h>
#include <pthread.h>

#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "drift/drift_check.h"
#include "platform/inotify.h"
#include "projects/project_rows.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/utf8.h"

namespace dm {

namespace fs = std::filesystem;

namespace {

// How often an idle watcher looks at its stop signal (the host's stop at exit raises only
// the signal; the handle's own stop also wakes the read at once).
constexpr std::chrono::milliseconds kStopCheck{200};
// How long a new entry that is never closed after writing waits before it is checked anyway.
constexpr std::chrono::milliseconds kNewFileGrace{2000};

// Adds a read's events to the batch. `waiting` ends up holding the paths whose last event
// was a creation without the closing write: a new file still being written.
void collect(const platform::InotifyBatch& read, WatchBatch& into, std::map<std::string, bool>& waiting) {
  into.overflow = into.overflow || read.overflow;
  for (const auto& event : read.events) {
    switch (event.change) {
      case platform::FolderChange::Created:
      case platform::FolderChange::MovedIn:
      case platform::FolderChange::Written:
      case platform::FolderChange::Removed:
        into.paths.insert(event.path.native());
        waiting[event.path.native()] = event.change == platform::FolderChange::Created;
        break;
      case platform::FolderChange::FolderGone: into.gone_folders.insert(event.path); break;
      case platform::FolderChange::Other: break;
    }
  }
}

std::string tracked_select(std::string_view where) {
  return fmt::format("SELECT {} FROM inventory_items WHERE {} ORDER BY project_id ASC, rel_path ASC",
                     db::kInventoryColumns, where);
}

// The included rows a batch names (the caller holds the lock). A queue overflow means any
// tracked file may have changed unseen, so every one is checked; a folder whose watch ended
// has every tracked file in it checked.
std::vector<InventoryItem> rows_to_check(db::Connection& c, const WatchBatch& batch) {
  std::vector<InventoryItem> rows;
  if (batch.overflow || !batch.gone_folders.empty()) {
    auto all = db::query_inventory_items(c, tracked_select("included = 1"), {});
    if (batch.overflow) return all;
    for (auto& item : all) {
      if (batch.gone_folders.count(fs::path(item.abs_path).parent_path())) rows.push_back(std::move(item));
    }
  }
  for (const auto& path : batch.paths) {
    if (!is_valid_utf8(path)) continue;
    // Every included row of the path: a file tracked by two projects drifts in both.
    for (auto& item : db::query_inventory_items(c, tracked_select("abs_path = ?1 AND included = 1"), {path}))
      rows.push_back(std::move(item));
  }
  std::unordered_set<std::string> seen;
  std::erase_if(rows, [&](const InventoryItem& item) { return !seen.insert(item.id).second; });
  return rows;
}

}  // namespace

void handle_watch_batch(Locked<db::Connection>& db, const WatchBatch& batch) {
  try {
    std::vector<InventoryItem> rows;
    {
      auto conn = db.lock();
      rows = rows_to_check(*conn, batch);
    }
    if (!rows.empty()) check_inventory_items(db, rows);
  } catch (const std::exception& e) {
    // Nothing of the batch is recorded; the next change of these files retries.
    log::warn(kDriftLogTarget, "drift watcher error: {}", e.what());
  }
}

namespace {

void watch_loop(JobContext& job, platform::Inotify& inotify, Locked<db::Connection>& db) {
  // Linux keeps 15 bytes of a thread's name.
  const std::string name(kDriftWatcherJob.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), name.c_str());
  using clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  // New entries seen created but not yet closed, with the time they are checked at the latest:
  // a file still being written is checked once its writer closes it, so its content is whole;
  // an entry that is never written (a link, a FIFO) is checked when its grace ends.
  std::map<std::string, clock::time_point> carried;
  while (!job.stopping()) {
    milliseconds timeout = kStopCheck;
    for (const auto& [path, due] : carried)
      timeout = std::min(timeout, std::max(milliseconds(0), std::chrono::ceil<milliseconds>(due - clock::now())));
    auto first = inotify.read(timeout);
    if (first.woken) return;
    WatchBatch batch;
    std::map<std::string, bool> waiting;
    collect(first, batch, waiting);
    bool woken = false;
    if (!first.events.empty() || first.overflow) {
      // A fixed window from the first event: later events join the batch but do not extend it.
      const auto deadline = clock::now() + kDriftBatchWindow;
      for (auto left = deadline - clock::now(); left > clock::duration::zero() && !woken;
           left = deadline - clock::now()) {
        auto more = inotify.read(std::chrono::ceil<milliseconds>(left));
        woken = more.woken;
        collect(more, batch, waiting);
      }
    }
    const auto now = clock::now();
    for (const auto& [path, still_open] : waiting) {
      if (still_open) {
        batch.paths.erase(path);
        carried.try_emplace(path, now + kNewFileGrace);
      } else {
        carried.erase(path);  // closed, moved or removed: checked with this batch
      }
    }
    for (auto it = carried.begin(); it != carried.end();) {
      if (woken || it->second <= now) {
        batch.paths.insert(it->first);
        it = carried.erase(it);
      } else {
        ++it;
      }
    }
    if (!batch.paths.empty() || !batch.gone_folders.empty() || batch.overflow) handle_watch_batch(db, batch);
    if (woken) return;
  }
}

std::vector<fs::path> tracked_paths(Locked<db::Connection>& db) {
  auto conn = db.lock();
  auto stmt =
      conn->prepare("SELECT abs_path FROM inventory_items WHERE included = 1 ORDER BY project_id ASC, rel_path ASC");
  std::vector<fs::path> out;
  while (stmt.step()) out.emplace_back(stmt.text(0));
  return out;
}

}  // namespace

class DriftWatcher final : public DriftWatcherHandle {
 public:
  DriftWatcher(std::shared_ptr<BackgroundJob> job, std::shared_ptr<platform::Inotify> inotify)
      : job_(std::move(job)), inotify_(std::move(inotify)) {}
  ~DriftWatcher() override {
    job_->stop();
    inotify_->wake();
    job_->join();
  }

 private:
  std::shared_ptr<BackgroundJob> job_;
  std::shared_ptr<platform::Inotify> inotify_;
};

std::vector<fs::path> register_watch_folders(const std::vector<fs::path>& tracked,
                                             const std::function<std::error_code(const fs::path&)>& add_folder) {
  // Rows come ordered by project and relative path, so most repeat the folder just seen.
  std::unordered_set<std::string> tried;
  std::string last;
  std::vector<fs::path> registered;
  for (const auto& path : tracked) {
    const fs::path folder = path.parent_path();
    if (folder.empty() || folder.native() == last) continue;
    last = folder.native();
    if (!tried.insert(last).second) continue;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    if (auto err = add_folder(folder)) {
      log::warn(kDriftLogTarget, "could not watch {}: {}", lossy_utf8(folder.native()), err.message());
      continue;
    }
    registered.push_back(folder);
  }
  return registered;
}

void start_drift_watcher(AppState& state, AppHandle& app) {
  auto slot = state.drift_watcher->lock();
  if (*slot) return;  // the running watcher is kept as it is
  auto inotify = std::make_shared<platform::Inotify>();
  register_watch_folders(tracked_paths(*state.db), [&](const fs::path& folder) { return inotify->add_folder(folder); });
  auto job = app.jobs().job(std::string(kDriftWatcherJob));
  // A previous run always ends before its handle is gone; this guards a job reused elsewhere.
  if (!job->start([inotify, db = state.db](JobContext& ctx) { watch_loop(ctx, *inotify, *db); }))
    throw CommandError("drift watcher: the previous run has not ended");
  *slot = std::make_unique<DriftWatcher>(std::move(job), std::move(inotify));
}

void stop_drift_watcher(AppState& state) {
  auto slot = state.drift_watcher->lock();
  slot->reset();  // stops the job and joins its thread; the watcher never takes this lock
}

void register_drift_watcher_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("start_drift_watcher", K::Asynchronous, start_drift_watcher, {});
  table.add("stop_drift_watcher", K::Asynchronous, stop_drift_watcher, {});
}

}  // namespace dm
