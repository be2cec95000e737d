#include "util/log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace dm::log {
namespace {

struct Directive {
  std::string prefix;  // empty: every target
  Level level;
};

struct State {
  std::shared_mutex mutex;
  std::vector<Directive> directives{{"", Level::error}};
  std::shared_ptr<spdlog::logger> logger;
};

State& state() {
  static State s;
  return s;
}

std::optional<Level> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> kNames[] = {{"trace", Level::trace}, {"debug", Level::debug},
                                                                  {"info", Level::info},   {"warn", Level::warn},
                                                                  {"error", Level::error}, {"off", Level::off}};
  for (const auto& [name, level] : kNames) {
    if (text.size() == name.size() &&
        std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) { return std::tolower(a) == b; }))
      return level;
  }
  return std::nullopt;
}

std::vector<Directive> parse_filter(std::string_view spec) {
  std::vector<Directive> out;
  bool has_default = false;
  while (!spec.empty()) {
    const size_t comma = spec.find(',');
    std::string_view item = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(item)) {
        out.push_back({"", *level});
        has_default = true;
      } else {
        out.push_back({std::string(item), Level::trace});  // a bare target enables everything under it
      }
    } else if (auto level = parse_level(item.substr(eq + 1))) {
      out.push_back({std::string(item.substr(0, eq)), *level});
    }
  }
  if (!has_default) out.push_back({"", Level::error});
  return out;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    default: return spdlog::level::off;
  }
}

std::shared_ptr<spdlog::logger> make_logger(spdlog::color_mode mode) {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  auto logger = std::make_shared<spdlog::logger>("vellomar", sink);
  logger->set_level(spdlog::level::trace);
  logger->set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %v", spdlog::pattern_time_type::utc);
  return logger;
}

spdlog::logger& logger() {
  auto& s = state();
  {
    std::shared_lock lock(s.mutex);
    if (s.logger) return *s.logger;
  }
  std::unique_lock lock(s.mutex);
  if (!s.logger) s.logger = make_logger(spdlog::color_mode::automatic);
  return *s.logger;
}

}  // namespace

void init_from_env() {
  const char* filter = std::getenv("VELLOMAR_LOG");
  const char* style = std::getenv("VELLOMAR_LOG_STYLE");
  auto mode = spdlog::color_mode::automatic;
  if (style && std::string_view(style) == "always") mode = spdlog::color_mode::always;
  if (style && std::string_view(style) == "never") mode = spdlog::color_mode::never;
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.directives = parse_filter(filter ? filter : "");
  s.logger = make_logger(mode);
}

void set_filter(std::string_view spec) {
  auto& s = state();
  auto directives = parse_filter(spec);
  std::unique_lock lock(s.mutex);
  s.directives = std::move(directives);
}

bool enabled(std::string_view target, Level level) {
  auto& s = state();
  std::shared_lock lock(s.mutex);
  // The longest matching prefix decides, as the most specific directive.
  const Directive* best = nullptr;
  for (const auto& d : s.directives) {
    if (target.substr(0, d.prefix.size()) == d.prefix && (!best || d.prefix.size() >= best->prefix.size())) best = &d;
  }
  return best && level >= best->level && level != Level::off;
}

void add_sink(spdlog::sink_ptr sink) { logger().sinks().push_back(std::move(sink)); }

void remove_sink(const spdlog::sink_ptr& sink) {
  auto& sinks = logger().sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

void write(std::string_view target, Level level, std::string_view message) {
  logger().log(to_spdlog(level), "{}] {}", target, message);
}

}  // namespace dm::log
