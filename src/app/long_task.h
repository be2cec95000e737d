// Long-running commands (a folder import, a scan of a folder tree) report how far they are
// and can be stopped from the interface: each run holds a LongTask, which throttles its
// progress events and answers whether a cancel was asked for.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace dm {

class AppHandle;
class CommandTable;

// The event every long task sends: {"task": name, "done": n, "current": text, "finished": bool}.
inline constexpr std::string_view kLongTaskProgressEvent = "long-task:progress";

// The running long tasks of one host, by command name.
class LongTasks {
 public:
  // Asks every running task of that name to stop; whether one was running.
  bool cancel(std::string_view name);

 private:
  friend class LongTask;
  struct Entry {
    std::string name;
    std::atomic<bool> cancelled{false};
  };
  std::shared_ptr<Entry> add(std::string name);
  void remove(const std::shared_ptr<Entry>& entry);

  std::mutex mutex_;
  std::list<std::shared_ptr<Entry>> running_;
};

class LongTask {
 public:
  LongTask(AppHandle& app, std::string name);
  ~LongTask();
  LongTask(const LongTask&) = delete;
  LongTask& operator=(const LongTask&) = delete;

  // Counts one more item; sends a progress event at most every 200 ms.
  void advance(std::string_view current);
  // Throws CommandError "{name} cancelled" once a cancel was asked for.
  void check() const;
  bool cancelled() const { return entry_->cancelled.load(); }
  uint64_t done() const { return done_; }

 private:
  void send(std::string_view current, bool finished);

  AppHandle& app_;
  std::shared_ptr<LongTasks::Entry> entry_;
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point last_sent_{};
};

// Command `cancel_long_task` (`task`: a command name): asks the running import or scan of
// that name to stop; true when one was running.
bool cancel_long_task(AppHandle& app, const std::string& task);
void register_long_task_commands(CommandTable& table);

}  // namespace dm
