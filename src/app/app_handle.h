// The one interface between the core and its host (the window, the harness, a test fake):
// the data directory, the managed AppState, events to the interface and the runtime pools.
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/app_state.h"
#include "app/runtime.h"
#include "util/json.h"

namespace dm {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The per-user data folder joined with the application identifier; throws StartupError.
  virtual std::filesystem::path app_data_dir() const;

  // Registers the shared state once; a second value is dropped and false returned.
  bool manage(std::shared_ptr<AppState> state);
  // The registered state, or null before set-up has finished.
  std::shared_ptr<AppState> state() const;

  // Sends a named event with its payload to the interface.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  virtual Runtime& runtime() = 0;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
};

inline constexpr std::string_view kAppIdentifier = "com.fenwoldry.vellomar";

// $XDG_DATA_HOME (when absolute), else $HOME/.local/share, joined with the identifier.
// Empty when neither gives a usable absolute folder.
std::filesystem::path resolve_app_data_dir();

}  // namespace dm
