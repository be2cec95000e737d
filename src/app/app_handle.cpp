/*
 * Builds the host handle, resolving the environment from the process unless a host passes one, and
 * keeps the shared AppState, registered once under a mutex.
 */
#include "app/app_handle.h"

#include "util/errors.h"

namespace dm {

AppHandle::AppHandle() : AppHandle(std::make_shared<const Environment>(Environment::from_process())) {}

// The job hooks capture this: events go through the virtual emit(), and the clock is read from
// environment_ at each call.
AppHandle::AppHandle(std::shared_ptr<const Environment> environment)
    : environment_(std::move(environment)),
      jobs_([this](std::string_view event, const Json& payload) { emit(event, payload); },
            [this] { return environment_->clock; }) {}

AppHandle::~AppHandle() = default;

void AppHandle::set_environment(std::shared_ptr<const Environment> environment) {
  environment_ = std::move(environment);
}

std::filesystem::path AppHandle::require_data_dir() const {
  auto dir = data_dir();
  if (!dir) throw CommandError(std::string(kNoDataDirText));
  return *dir;
}

// Only the first registration wins.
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
