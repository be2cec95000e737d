// The outside world as the core sees it, resolved once at start-up and handed down: the home,
// data and config folders, the process's DUNMARROW_* settings and the clock. Tests build their
// own instead of changing the process environment.
#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"

namespace dm {

// How the URL fetch reaches a loopback test server; never read from the process, only a test
// builds one: an extra CA file to trust (instead of the system store), name-to-address pins
// "host:port:address" (as libcurl's resolve list takes them), addresses let through the
// private-address rule, and a shorter time limit.
struct UrlFetchOverrides {
  std::string ca_file;
  std::vector<std::string> resolve;
  std::vector<std::string> allowed_addresses;
  std::optional<std::chrono::milliseconds> timeout;
};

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
  // None outside tests.
  std::optional<UrlFetchOverrides> url_fetch;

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
