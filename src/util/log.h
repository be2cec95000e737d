// Levelled logging filtered per target, in the manner of "info,vellomar_lib::db=debug".
// The filter comes from VELLOMAR_LOG (unset: errors only); VELLOMAR_LOG_STYLE picks colour
// ("auto", "always" or "never"). Targets are module paths under vellomar_lib.
#pragma once
#include <fmt/format.h>
#include <spdlog/common.h>

#include <string>
#include <string_view>

namespace dm::log {

enum class Level { trace = 0, debug, info, warn, error, off };

namespace target {
inline constexpr std::string_view db = "vellomar_lib::db";
inline constexpr std::string_view migrations = "vellomar_lib::db::migrations";
inline constexpr std::string_view setup = "vellomar_lib::setup";
inline constexpr std::string_view commands_config = "vellomar_lib::commands::config";
inline constexpr std::string_view commands_skill = "vellomar_lib::commands::skill";
inline constexpr std::string_view commands_version = "vellomar_lib::commands::version";
inline constexpr std::string_view commands_support = "vellomar_lib::commands::support";
inline constexpr std::string_view commands_library = "vellomar_lib::commands::library";
inline constexpr std::string_view platform_http = "vellomar_lib::platform::http";
inline constexpr std::string_view platform_secret_store = "vellomar_lib::platform::secret_store";
inline constexpr std::string_view shell = "vellomar_lib::shell";
inline constexpr std::string_view shell_bridge = "vellomar_lib::shell::bridge";
inline constexpr std::string_view shell_updater = "vellomar_lib::shell::updater";
inline constexpr std::string_view harness_serve = "vellomar_lib::harness::serve";
}  // namespace target

// Reads both environment variables; call once at start-up (hosts do, tests may not).
void init_from_env();

// Replaces the filter; an empty spec means errors only.
void set_filter(std::string_view spec);

bool enabled(std::string_view target, Level level);

// Adds an output (tests capture lines with an ostream or ring-buffer sink).
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

void write(std::string_view target, Level level, std::string_view message);

template <class... Args>
void log(std::string_view target, Level level, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(target, level)) write(target, level, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view t, fmt::format_string<Args...> f, Args&&... a) {
  log(t, Level::error, f, std::forward<Args>(a)...);
}
template <class... Args>
void warn(std::string_view t, fmt::format_string<Args...> f, Args&&... a) {
  log(t, Level::warn, f, std::forward<Args>(a)...);
}
template <class... Args>
void info(std::string_view t, fmt::format_string<Args...> f, Args&&... a) {
  log(t, Level::info, f, std::forward<Args>(a)...);
}
template <class... Args>
void debug(std::string_view t, fmt::format_string<Args...> f, Args&&... a) {
  log(t, Level::debug, f, std::forward<Args>(a)...);
}

}  // namespace dm::log
