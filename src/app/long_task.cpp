/*
 * Tracks long-running commands so they can report progress and be stopped. LongTasks keeps a
 * mutex-guarded list of shared entries, one per running LongTask, each holding a name and an
 * atomic cancel flag. A LongTask adds its entry when built and removes it when destroyed, then
 * sends a last event marked finished. `cancel` only sets flags; the task's own loop sees them
 * through `check` or `cancelled`.
 */
#include "app/long_task.h"

#include <fmt/format.h>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "util/errors.h"
#include "util/utf8.h"

namespace dm {

namespace {
// Minimum gap between progress events; items counted in between still raise `done_`.
constexpr auto kProgressEvery = std::chrono::milliseconds(200);
}  // namespace

bool LongTasks::cancel(std::string_view name) {
  std::lock_guard lock(mutex_);
  bool found = false;
  // Several runs may share a name, so every matching entry is flagged, not just the first.
  for (auto& entry : running_) {
    if (entry->name != name) continue;
    entry->cancelled = true;
    found = true;
  }
  return found;
}

std::shared_ptr<LongTasks::Entry> LongTasks::add(std::string name) {
  auto entry = std::make_shared<Entry>();
  entry->name = std::move(name);
  std::lock_guard lock(mutex_);
  running_.push_back(entry);
  return entry;
}

void LongTasks::remove(const std::shared_ptr<Entry>& entry) {
  std::lock_guard lock(mutex_);
  running_.remove(entry);
}

LongTask::LongTask(AppHandle& app, std::string name) : app_(app), entry_(app.long_tasks().add(std::move(name))) {}

// The entry leaves the list before the final event, so a cancel arriving after it reports nothing
// running; a failing send is swallowed because a destructor must not throw.
LongTask::~LongTask() {
  app_.long_tasks().remove(entry_);
  try {
    send("", true);
  } catch (...) {
    // an event that cannot be sent changes nothing for the command
  }
}

void LongTask::advance(std::string_view current) {
  ++done_;
  const auto now = std::chrono::steady_clock::now();
  // Example: after a send at 0 ms, calls at 50 and 150 ms only count, and the call at 210 ms sends
  // with `done_` covering all three.
  if (now - last_sent_ < kProgressEvery) return;
  last_sent_ = now;
  send(current, false);
}

void LongTask::check() const {
  if (cancelled()) throw CommandError(fmt::format("{} cancelled", entry_->name));
}

void LongTask::send(std::string_view current, bool finished) {
  Json payload = Json::object();
  payload["task"] = entry_->name;
  payload["done"] = done_;
  payload["current"] = echoed_value(current);
  payload["finished"] = finished;
  app_.emit(kLongTaskProgressEvent, payload);
}

bool cancel_long_task(AppHandle& app, const std::string& task) { return app.long_tasks().cancel(task); }

void register_long_task_commands(CommandTable& table) {
  table.add("cancel_long_task", CommandKind::Synchronous, cancel_long_task, {"task"});
}

}  // namespace dm
