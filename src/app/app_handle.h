// The one interface between the core and its host (the window, the harness, a test fake):
// the data directory, the managed AppState, events to the interface and the runtime pools.
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/app_state.h"
#include "app/background.h"
#include "app/long_task.h"
#include "app/runtime.h"
#include "util/app_identifier.h"
#include "util/environment.h"
#include "util/json.h"

namespace dm {

inline constexpr std::string_view kNoDataDirText = "no home folder: neither XDG_DATA_HOME nor HOME is an absolute path";

class AppHandle {
 public:
  // The environment is read from the process once, here, unless the host passes its own.
  AppHandle();
  explicit AppHandle(std::shared_ptr<const Environment> environment);
  // Hosts call jobs().stop_all() in their own destructor, while emit() still reaches them.
  virtual ~AppHandle();

  const Environment& environment() const { return *environment_; }
  // Replaces the environment; only before set-up (tests give each case its own folders).
  void set_environment(std::shared_ptr<const Environment> environment);
  std::shared_ptr<const Environment> shared_environment() const { return environment_; }

  // The per-user data folder joined with the application identifier; none when the home
  // folder is unknown (see kNoDataDirText).
  std::optional<std::filesystem::path> data_dir() const { return environment_->app_data_dir(); }
  // The same folder, or CommandError(kNoDataDirText).
  std::filesystem::path require_data_dir() const;

  // Background jobs of this host, stopped and joined at exit.
  BackgroundJobs& jobs() { return jobs_; }

  // The long-running commands in progress, which the interface may cancel.
  LongTasks& long_tasks() { return long_tasks_; }

  // Registers the shared state once; a second value is dropped and false returned.
  bool manage(std::shared_ptr<AppState> state);
  // The registered state, or null before set-up has finished.
  std::shared_ptr<AppState> state() const;

  // Sends a named event with its payload to the interface.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  virtual Runtime& runtime() = 0;

 private:
  std::shared_ptr<const Environment> environment_;
  BackgroundJobs jobs_;
  LongTasks long_tasks_;
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
};

}  // namespace dm
