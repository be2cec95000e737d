/*
 * Builds the Environment, either from the process's variables or for a given home folder. The XDG
 * folders fall back to places under home. Only DUNMARROW_ variables are kept, under their full
 * names, and setting() looks them up.
 */
#include "util/environment.h"

#include <unistd.h>

#include <cstdlib>

#include "util/app_identifier.h"

namespace dm {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails this check too, since its first character is the terminating NUL.
  if (!value || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

}  // namespace

Environment Environment::from_process() {
  Environment env;
  env.home = absolute_variable("HOME");
  env.data_home = absolute_variable("XDG_DATA_HOME");
  // Falls back to the home-based path only when XDG_DATA_HOME is unset or not absolute and HOME is
  // known.
  if (!env.data_home && env.home) env.data_home = *env.home / ".local" / "share";
  env.config_home = absolute_variable("XDG_CONFIG_HOME");
  if (!env.config_home && env.home) env.config_home = *env.home / ".config";
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const size_t eq = text.find('=');
    // Splits at the first '=', so "DUNMARROW_X=a=b" stores key "DUNMARROW_X" with value "a=b".
    // Entries without '=' are skipped.
    if (eq == std::string_view::npos || !text.starts_with("DUNMARROW_")) continue;
    env.settings.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

// Reads nothing from the process; settings stay empty.
Environment Environment::for_home(const fs::path& home) {
  Environment env;
  env.home = home;
  env.data_home = home / ".local" / "share";
  env.config_home = home / ".config";
  return env;
}

std::optional<fs::path> Environment::app_data_dir() const {
  if (!data_home) return std::nullopt;
  return *data_home / kAppIdentifier;
}

std::optional<std::string> Environment::setting(std::string_view name) const {
  auto it = settings.find(name);
  // An empty value counts as unset.
  if (it == settings.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace dm
