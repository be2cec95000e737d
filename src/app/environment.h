// The outside world as the core sees it, resolved once at start-up and handed down: the home,
// data and config folders, the process's DUNMARROW_* settings and the clock. Tests build their
// own instead of changing the process environment.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace dm {

struct Environment {
  // The user's home folder; none when HOME is missing, empty or relative.
  std::optional<std::filesystem::path> home;
  // $XDG_DATA_HOME when absolute, else <home>/.local/share; none when neither is known.
  std::optional<std::filesystem::path> data_home;
  // $XDG_CONFIG_HOME when absolute, else <home>/.config; none when neither is known.
  std::optional<std::filesystem::path> config_home;
  // The DUNMARROW_* variables of the process (service base URLs, test delays, ...).
  std::map<std::string, std::string, std::less<>> settings;
  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();

  // Reads HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and every DUNMARROW_* variable.
  static Environment from_process();
  // An environment for a given home folder, with the XDG folders under it.
  static Environment for_home(const std::filesystem::path& home);

  // The application's data folder: <data_home>/com.fenwoldry.vellomar; none when unknown.
  std::optional<std::filesystem::path> app_data_dir() const;
  // A DUNMARROW_* setting; none when unset or empty.
  std::optional<std::string> setting(std::string_view name) const;
};

}  // namespace dm
