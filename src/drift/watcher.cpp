#include "drift/watcher.h"

#include <fmt/format.h>
#include <pthread.h>
#include <sqlite3.h>

#include <atomic>
#include <limits>
#include <optional>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "app/command_table.h"
#include "drift/drift_check.h"
#include "drift/drift_rows.h"
#include "drift/tracked_files.h"
#include "platform/inotify.h"
#include "projects/project_rows.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/utf8.h"

namespace dm::drift {

namespace fs = std::filesystem;

namespace {

// How often an idle watcher looks at its stop signal and at the inventory (the host's stop
// at exit raises only the signal; the handle's own stop also wakes the read at once).
constexpr std::chrono::milliseconds kStopCheck{200};

using Clock = std::chrono::steady_clock;

// What a stat says about a file's content, to notice changes no file event reports.
struct StatKey {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const StatKey&) const = default;
};

int64_t nanoseconds(const struct timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

// The key of a tracked file, looked at through the door below its project's folder.
StatKey stat_key(TrackedFileReader& reader, const TrackedPlace& place) {
  const FileFacts facts = reader.facts(place);
  if (facts.kind == EntryKind::Missing) return {};
  return {
      true, facts.dev, facts.ino, static_cast<off_t>(facts.size), nanoseconds(facts.mtime), nanoseconds(facts.ctime)};
}

// A tracked path (abs_path, as file events name it) and where its file is reached.
struct TrackedPath {
  std::string path;
  TrackedPlace place;
};

// The included rows as tracked paths in project and path order, each path once (its first row
// says where it is reached). A row whose file has no place below its project is not watched.
std::vector<TrackedPath> tracked_paths(db::Connection& c) {
  const ProjectFolderPaths folders = project_folder_paths(c);
  auto stmt = c.prepare(
      "SELECT abs_path, project_id, rel_path FROM inventory_items WHERE included = 1 "
      "ORDER BY project_id ASC, rel_path ASC");
  std::vector<TrackedPath> out;
  std::unordered_set<std::string> seen;
  while (stmt.step()) {
    projects::InventoryItem row;
    row.abs_path = stmt.text(0);
    row.project_id = stmt.text(1);
    row.rel_path = stmt.text(2);
    auto place = tracked_place(row, folders);
    if (place && seen.insert(row.abs_path).second) out.push_back({std::move(row.abs_path), std::move(*place)});
  }
  return out;
}

// Each folder of tracked files, with the place of one tracked file in it.
using FolderPlaces = std::map<std::string, TrackedPlace>;

// Accepts a folder of tracked files when the door finds it a folder inside its project.
FolderCheck folder_check(TrackedFileReader& reader, FolderPlaces places) {
  return [&reader, places = std::make_shared<const FolderPlaces>(std::move(places))](const fs::path& folder) {
    auto it = places->find(folder.native());
    return it != places->end() && reader.holds_folder(it->second);
  };
}

FolderPlaces folder_places(const std::vector<TrackedPath>& tracked) {
  FolderPlaces places;
  for (const auto& t : tracked) places.try_emplace(fs::path(t.path).parent_path().native(), t.place);
  return places;
}

// Counts changes to inventory rows made on the shared connection (the wizard's scan, an
// inclusion switch, a rescan, a project removed), so the watcher knows when to re-read what
// it watches, and notes the drift events closed (the only update an event gets), so it judges
// their files again. Installed as the connection's update hook while the watcher runs.
struct InventoryChanges {
  std::atomic<uint64_t> generation{0};

  static void on_update(void* self, int op, const char*, const char* table, sqlite3_int64 rowid) {
    auto* changes = static_cast<InventoryChanges*>(self);
    if (!table) return;
    const std::string_view name(table);
    if (name == "inventory_items") {
      changes->generation.fetch_add(1, std::memory_order_relaxed);
    } else if (name == "drift_events" && op == SQLITE_UPDATE) {
      const std::lock_guard lock(changes->closed_mutex_);
      changes->closed_.push_back(rowid);
    }
  }
  void install(db::Connection& c) { ::sqlite3_update_hook(c.raw(), &InventoryChanges::on_update, this); }
  static void uninstall(db::Connection& c) { ::sqlite3_update_hook(c.raw(), nullptr, nullptr); }

  // The row ids of the events closed since the last call (some may belong to a transaction
  // that was rolled back: judging their files again costs a look and records nothing new).
  std::vector<sqlite3_int64> take_closed() {
    const std::lock_guard lock(closed_mutex_);
    return std::exchange(closed_, {});
  }

 private:
  std::mutex closed_mutex_;
  std::vector<sqlite3_int64> closed_;
};

std::string tracked_select(std::string_view where) {
  return fmt::format("SELECT {} FROM inventory_items WHERE {} ORDER BY project_id ASC, rel_path ASC",
                     projects::kInventoryColumns, where);
}

// The included rows a batch names (the caller holds the lock). A queue overflow means any
// tracked file may have changed unseen, so every one is checked; a folder whose watch ended
// has every tracked file in it checked.
std::vector<projects::InventoryItem> rows_to_check(db::Connection& c, const WatchBatch& batch) {
  std::vector<projects::InventoryItem> rows;
  if (batch.overflow || !batch.gone_folders.empty()) {
    auto all = projects::query_inventory_items(c, tracked_select("included = 1"), {});
    if (batch.overflow) return all;
    for (auto& item : all) {
      if (batch.gone_folders.count(fs::path(item.abs_path).parent_path())) rows.push_back(std::move(item));
    }
  }
  for (const auto& path : batch.paths) {
    if (!is_valid_utf8(path)) continue;
    // Every included row of the path: a file tracked by two projects drifts in both.
    for (auto& item : projects::query_inventory_items(c, tracked_select("abs_path = ?1 AND included = 1"), {path}))
      rows.push_back(std::move(item));
  }
  std::unordered_set<std::string> seen;
  std::erase_if(rows, [&](const projects::InventoryItem& item) { return !seen.insert(item.id).second; });
  return rows;
}

}  // namespace

std::vector<DriftEvent> handle_watch_batch(Locked<db::Connection>& db, const ProjectFolderRule& rule,
                                           const WatchBatch& batch) {
  try {
    std::vector<projects::InventoryItem> rows;
    {
      auto conn = db.lock();
      rows = rows_to_check(*conn, batch);
    }
    if (!rows.empty()) return check_inventory_items(db, rule, rows);
  } catch (const std::exception& e) {
    // Nothing of the batch is recorded; the next change of these files retries.
    log::warn(kDriftLogTarget, "drift watcher error: {}", e.what());
  }
  return {};
}

namespace {

// The watcher's thread: turns file events into judgements of tracked files. A file is judged
// once it has been quiet for the window (longer while a writer may still hold it open), so a
// save that writes, truncates and closes is judged once, with its whole content.
class WatchLoop {
 public:
  WatchLoop(platform::Inotify& inotify, Locked<db::Connection>& db, AppHandle& app, ProjectFolderRule rule,
            InventoryChanges& changes, uint64_t generation, std::vector<TrackedPath> tracked,
            std::vector<fs::path> folders)
      : inotify_(inotify), db_(db), app_(app), rule_(std::move(rule)), changes_(changes), generation_(generation) {
    // The stat of each file as the start saw it: a memory-mapped write right after the start
    // shows as a difference at the first sweep.
    TrackedFileReader reader(rule_);
    for (auto& t : tracked) {
      StatKey key = stat_key(reader, t.place);
      watched_.emplace(std::move(t.path), Watched{key, std::move(t.place)});
    }
    folders_.insert(folders.begin(), folders.end());
    find_link_targets(reader);
  }

  void run(JobContext& job) {
    // Linux keeps 15 bytes of a thread's name.
    const std::string name(kDriftWatcherJob.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), name.c_str());
    next_sweep_ = Clock::now() + kDriftStatSweep;
    while (!job.stopping()) {
      auto read = inotify_.read(time_to_next_duty());
      if (read.woken) {
        judge(true);  // what was seen before the stop is still recorded
        return;
      }
      absorb(read);
      if (changes_.generation.load(std::memory_order_relaxed) != generation_) follow_inventory();
      judge_closed_again();
      if (Clock::now() >= next_sweep_) sweep();
      judge(false);
    }
  }

 private:
  // A tracked path's stat as last judged, and where its file is reached.
  struct Watched {
    StatKey key;
    TrackedPlace place;
  };

  // A changed tracked path waiting to be judged.
  struct Pending {
    Clock::time_point last;  // the latest sign of change
    bool settled = false;    // the latest sign was a finished write (closed, renamed in, removed)
  };

  std::chrono::milliseconds time_to_next_duty() const {
    auto due = std::min(next_sweep_, Clock::now() + kStopCheck);
    if (bulk_due_) due = std::min(due, *bulk_due_);
    for (const auto& [path, p] : pending_) due = std::min(due, due_time(path, p));
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()));
  }

  Clock::time_point due_time(const std::string& path, const Pending& p) const {
    auto open = open_handles_.find(path);
    const bool writer_may_be_open = !p.settled && open != open_handles_.end() && open->second > 0;
    return p.last + (writer_may_be_open ? kDriftOpenWriterQuiet : kDriftBatchWindow);
  }

  void note_change(const std::string& path, bool settled) { pending_[path] = {Clock::now(), settled}; }

  void absorb(const platform::InotifyBatch& read) {
    if (read.overflow) {
      overflow_ = true;
      open_handles_.clear();  // the counts missed events: no longer known
    }
    for (const auto& event : read.events) {
      if (event.change == platform::FolderChange::FolderGone) {
        gone_folders_.insert(event.path);
        continue;
      }
      const std::string* tracked = tracked_path_of(event.path.native());
      if (!tracked) continue;  // an untracked neighbour
      const std::string& path = *tracked;
      int& open = open_handles_[path];
      switch (event.change) {
        case platform::FolderChange::Opened: ++open; break;
        case platform::FolderChange::ClosedRead: open = std::max(0, open - 1); break;
        case platform::FolderChange::Written:
          open = std::max(0, open - 1);
          note_change(path, true);
          break;
        case platform::FolderChange::Modified:
        case platform::FolderChange::Created: note_change(path, false); break;
        case platform::FolderChange::MovedIn:
        case platform::FolderChange::Removed:
          open = 0;  // another file (or none) holds the name now
          note_change(path, true);
          break;
        case platform::FolderChange::FolderGone:
        case platform::FolderChange::Other: break;
      }
      if (open == 0) open_handles_.erase(path);
    }
    if ((overflow_ || !gone_folders_.empty()) && !bulk_due_) bulk_due_ = Clock::now() + kDriftBatchWindow;
  }

  // Brings the watch in line with the inventory: folders of newly tracked files are watched
  // and those files judged once (they may have changed before the watch began); files no
  // longer tracked are forgotten and folders no longer needed are let go.
  void follow_inventory() {
    generation_ = changes_.generation.load(std::memory_order_relaxed);
    std::vector<TrackedPath> now_tracked;
    try {
      auto conn = db_.lock();
      now_tracked = tracked_paths(*conn);
    } catch (const std::exception& e) {
      log::warn(kDriftLogTarget, "drift watcher error: {}", e.what());
      return;
    }
    TrackedFileReader reader(rule_);
    std::map<std::string, Watched> next;
    for (auto& t : now_tracked) {
      auto known = watched_.find(t.path);
      if (known != watched_.end()) {
        next.emplace(t.path, Watched{known->second.key, std::move(t.place)});
      } else {
        StatKey key = stat_key(reader, t.place);
        note_change(t.path, true);
        next.emplace(std::move(t.path), Watched{key, std::move(t.place)});
      }
    }
    for (const auto& [path, key] : watched_) {
      if (!next.count(path)) {
        pending_.erase(path);
        open_handles_.erase(path);
      }
    }
    watched_ = std::move(next);
    find_link_targets(reader);
    watch_folders();
  }

  // The tracked path a file event's path stands for: itself, or the tracked link leading to it.
  const std::string* tracked_path_of(const std::string& path) const {
    if (const auto w = watched_.find(path); w != watched_.end()) return &w->first;
    if (const auto t = link_targets_.find(path); t != link_targets_.end()) return &t->second;
    return nullptr;
  }

  // Where tracked links lead (GEMINI.md -> config/GEMINI.md): the folder of each target is
  // watched too, and a change of the target is a change of the tracked link. Looked for when the
  // inventory changes, not when a link is pointed elsewhere.
  void find_link_targets(TrackedFileReader& reader) {
    link_targets_.clear();
    target_places_.clear();
    for (const auto& [path, watched] : watched_) {
      auto target = reader.link_target(watched.place);
      if (!target) continue;
      const std::string target_path = (fs::path(target->folder) / target->rel).native();
      link_targets_.emplace(target_path, path);
      target_places_.try_emplace(fs::path(target_path).parent_path().native(), std::move(*target));
    }
  }

  // Watches every existing folder of a tracked file that is not watched yet (a folder made
  // after the start, or one deleted and made again) and lets go of folders nothing needs.
  void watch_folders() {
    FolderPlaces wanted = target_places_;
    for (const auto& [path, watched] : watched_)
      wanted.try_emplace(fs::path(path).parent_path().native(), watched.place);
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (!wanted.count(it->native())) {
        inotify_.remove_folder(*it);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
    std::vector<fs::path> fresh;
    FolderPlaces fresh_places;
    for (const auto& [folder, place] : wanted) {
      if (folder.empty() || inotify_.watches(folder)) continue;
      fresh.emplace_back(folder);
      fresh_places.emplace(folder, place);
    }
    if (fresh.empty()) return;
    TrackedFileReader reader(rule_);
    const auto added = watch_each_folder(fresh, folder_check(reader, std::move(fresh_places)),
                                         [&](const fs::path& f) { return inotify_.add_folder(f); });
    for (const auto& folder : added) {
      folders_.insert(folder);
      // Whatever happened in it while unwatched is looked at now.
      for (const auto& [path, watched] : watched_)
        if (fs::path(path).parent_path() == folder) note_change(path, true);
      for (const auto& [target, path] : link_targets_)
        if (fs::path(target).parent_path() == folder) note_change(path, true);
    }
  }

  // Files whose open event was closed since the last look: each is judged again, so a change
  // that landed while the user resolved it is not left unseen.
  void judge_closed_again() {
    const std::vector<sqlite3_int64> closed = changes_.take_closed();
    if (closed.empty()) return;
    std::vector<std::string> paths;
    try {
      auto conn = db_.lock();
      for (const sqlite3_int64 rowid : closed) {
        auto stmt = conn->prepare(
            "SELECT i.abs_path FROM drift_events e JOIN inventory_items i ON i.id = e.inventory_item_id WHERE e.rowid "
            "= ?1 AND e.resolved_at IS NOT NULL");
        stmt.bind(1, static_cast<int64_t>(rowid));
        while (stmt.step()) paths.push_back(stmt.text(0));
      }
    } catch (const std::exception& e) {
      log::warn(kDriftLogTarget, "drift watcher error: {}", e.what());
      return;
    }
    // Judged as a change with no finished write: a writer still holding the file open is waited
    // for, and a file already waiting to be judged keeps its turn.
    for (const std::string& path : paths)
      if (watched_.count(path) && !pending_.count(path)) note_change(path, false);
  }

  // Looks for tracked files whose stat moved without a file event (a memory-mapped write that
  // is not closed yet) and for folders that can be watched again.
  void sweep() {
    TrackedFileReader reader(rule_);
    for (auto& [path, watched] : watched_) {
      StatKey now = stat_key(reader, watched.place);
      if (now == watched.key) continue;
      watched.key = now;
      if (!pending_.count(path)) note_change(path, false);
    }
    watch_folders();
    next_sweep_ = Clock::now() + kDriftStatSweep;
  }

  void judge(bool everything) {
    const auto now = Clock::now();
    WatchBatch batch;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (everything || due_time(it->first, it->second) <= now) {
        batch.paths.insert(it->first);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    if (bulk_due_ && (everything || *bulk_due_ <= now)) {
      batch.overflow = overflow_;
      batch.gone_folders = std::move(gone_folders_);
      gone_folders_.clear();
      overflow_ = false;
      bulk_due_.reset();
    }
    if (batch.paths.empty() && batch.gone_folders.empty() && !batch.overflow) return;
    const auto events = handle_watch_batch(db_, rule_, batch);
    // What was judged is the baseline now, so the sweep does not judge it again.
    TrackedFileReader reader(rule_);
    for (const auto& path : batch.paths) {
      auto w = watched_.find(path);
      if (w != watched_.end()) w->second.key = stat_key(reader, w->second.place);
    }
    if (!events.empty()) app_.emit(kDriftRecordedEvent, drift_recorded_payload(events));
  }

  platform::Inotify& inotify_;
  Locked<db::Connection>& db_;
  AppHandle& app_;
  const ProjectFolderRule rule_;
  InventoryChanges& changes_;
  uint64_t generation_;
  std::map<std::string, Watched> watched_;           // tracked paths, their stat as last judged and their place
  std::set<fs::path> folders_;                       // folders registered for tracked files
  std::map<std::string, std::string> link_targets_;  // the path a tracked link leads to, and the link's path
  FolderPlaces target_places_;                       // the folders those paths lie in
  std::map<std::string, Pending> pending_;
  std::unordered_map<std::string, int> open_handles_;  // per path: opens not closed yet
  std::set<fs::path> gone_folders_;
  bool overflow_ = false;
  std::optional<Clock::time_point> bulk_due_;
  Clock::time_point next_sweep_;
};

class DriftWatcher final : public DriftWatcherHandle {
 public:
  DriftWatcher(std::shared_ptr<BackgroundJob> job, std::shared_ptr<platform::Inotify> inotify,
               std::shared_ptr<InventoryChanges> changes, std::shared_ptr<Locked<db::Connection>> db)
      : job_(std::move(job)), inotify_(std::move(inotify)), changes_(std::move(changes)), db_(std::move(db)) {}
  ~DriftWatcher() override {
    job_->stop();
    inotify_->wake();
    job_->join();
    // The hook points at `changes_`, which goes with this handle.
    auto conn = db_->lock();
    InventoryChanges::uninstall(*conn);
  }

 private:
  std::shared_ptr<BackgroundJob> job_;
  std::shared_ptr<platform::Inotify> inotify_;
  std::shared_ptr<InventoryChanges> changes_;
  std::shared_ptr<Locked<db::Connection>> db_;
};

}  // namespace

std::vector<fs::path> watch_each_folder(const std::vector<fs::path>& folders, const FolderCheck& is_folder,
                                        const std::function<std::error_code(const fs::path&)>& add_folder) {
  std::vector<fs::path> registered;
  for (const auto& folder : folders) {
    if (folder.empty() || !is_folder(folder)) continue;
    if (auto err = add_folder(folder)) {
      log::warn(kDriftLogTarget, "could not watch {}: {}", lossy_utf8(folder.native()), err.message());
      continue;
    }
    registered.push_back(folder);
  }
  return registered;
}

std::vector<fs::path> register_watch_folders(const std::vector<fs::path>& tracked, const FolderCheck& is_folder,
                                             const std::function<std::error_code(const fs::path&)>& add_folder) {
  // Rows come ordered by project and relative path, so most repeat the folder just seen.
  std::unordered_set<std::string> tried;
  std::string last;
  std::vector<fs::path> folders;
  for (const auto& path : tracked) {
    const fs::path folder = path.parent_path();
    if (folder.empty() || folder.native() == last) continue;
    last = folder.native();
    if (tried.insert(last).second) folders.push_back(folder);
  }
  return watch_each_folder(folders, is_folder, add_folder);
}

Json drift_recorded_payload(const std::vector<DriftEvent>& events) {
  Json projects = Json::array();
  std::unordered_set<std::string> seen;
  for (const auto& e : events)
    if (seen.insert(e.project_id).second) projects.push_back(e.project_id);
  Json payload = Json::object();
  payload["count"] = events.size();
  payload["project_ids"] = std::move(projects);
  return payload;
}

namespace {

// Nothing watched the files while the watcher was stopped (the window in the background), so
// each one is compared with its row before watching goes on, as an event for it would be. The
// folders are watched already: an edit made during this check is seen as an event too. A
// failure is logged and the start goes on; the next change or refresh retries.
void check_at_start(Locked<db::Connection>& db, AppHandle& app, const ProjectFolderRule& rule,
                    const std::vector<projects::InventoryItem>& items) {
  if (items.empty()) return;
  try {
    const auto events = check_inventory_items(db, rule, items);
    if (!events.empty()) app.emit(kDriftRecordedEvent, drift_recorded_payload(events));
  } catch (const std::exception& e) {
    log::warn(kDriftLogTarget, "drift watcher error: {}", e.what());
  }
}

}  // namespace

void start_drift_watcher(AppState& state, AppHandle& app) {
  auto slot = state.drift_watcher->lock();
  if (*slot) return;  // the running watcher is kept as it is
  auto inotify = std::make_shared<platform::Inotify>();
  const ProjectFolderRule rule = folder_rule_of(state);
  std::vector<projects::InventoryItem> items;
  std::vector<TrackedPath> tracked;
  {
    auto conn = state.lock_db();
    items = list_all_included_tracked_items(*conn);
    tracked = tracked_paths(*conn);
  }
  std::vector<fs::path> files;
  files.reserve(tracked.size());
  for (const auto& t : tracked) files.emplace_back(t.path);
  std::vector<fs::path> folders;
  {
    TrackedFileReader reader(rule);
    folders = register_watch_folders(files, folder_check(reader, folder_places(tracked)),
                                     [&](const fs::path& folder) { return inotify->add_folder(folder); });
  }
  check_at_start(*state.db, app, rule, items);
  auto job = app.jobs().job(std::string(kDriftWatcherJob));
  auto changes = std::make_shared<InventoryChanges>();
  const auto take_hook_off = [&] {
    auto conn = state.lock_db();
    InventoryChanges::uninstall(*conn);
  };
  {
    auto conn = state.lock_db();
    changes->install(*conn);
  }
  bool started = false;
  try {
    // The loop re-reads the tracked files once at its start: rows may have changed since they
    // were read above, before the hook counted changes.
    auto loop =
        std::make_shared<WatchLoop>(*inotify, *state.db, app, rule, *changes, std::numeric_limits<uint64_t>::max(),
                                    std::move(tracked), std::move(folders));
    started = job->start([inotify, changes, db = state.db, loop](JobContext& ctx) { loop->run(ctx); });
  } catch (...) {
    take_hook_off();
    throw;
  }
  // A previous run always ends before its handle is gone; this guards a job reused elsewhere.
  if (!started) {
    take_hook_off();
    throw CommandError("drift watcher: the previous run has not ended");
  }
  *slot = std::make_unique<DriftWatcher>(std::move(job), std::move(inotify), std::move(changes), state.db);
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

}  // namespace dm::drift
