#include "app/app_handle.h"

#include <cstdlib>

#include "app/errors.h"

namespace dm {

std::filesystem::path resolve_app_data_dir() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home && home[0] == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return {};
  }
  return base / kAppIdentifier;
}

std::filesystem::path AppHandle::app_data_dir() const {
  auto dir = resolve_app_data_dir();
  if (dir.empty()) throw StartupError("no home folder: neither XDG_DATA_HOME nor HOME is an absolute path");
  return dir;
}

bool AppHandle::manage(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  if (state_) return false;
  state_ = std::move(state);
  return true;
}

std::shared_ptr<AppState> AppHandle::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace dm
