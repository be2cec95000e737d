#include "util/log.h"

#include "util/log_file.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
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
  // The log file, when open: warnings and errors always, the filter's choice besides.
  std::shared_ptr<spdlog::logger> file;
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

constexpr const char* kPattern = "[%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %v";

std::shared_ptr<spdlog::logger> make_logger(spdlog::color_mode mode) {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  auto logger = std::make_shared<spdlog::logger>("vellomar", sink);
  logger->set_level(spdlog::level::trace);
  logger->set_pattern(kPattern, spdlog::pattern_time_type::utc);
  return logger;
}

// Whether the filter lets this record through (the caller holds the state's lock).
bool filter_passes(const State& s, std::string_view target, Level level) {
  // The longest matching prefix decides, as the most specific directive.
  const Directive* best = nullptr;
  for (const auto& d : s.directives) {
    if (target.substr(0, d.prefix.size()) == d.prefix && (!best || d.prefix.size() >= best->prefix.size())) best = &d;
  }
  return best && level >= best->level && level != Level::off;
}

bool to_file(const State& s, std::string_view target, Level level) {
  return s.file && level != Level::off && (level >= Level::warn || filter_passes(s, target, level));
}

bool token_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(b)) == a;
         });
}

// Masks the file's copy of every record: the file outlives the session and is pasted into
// reports, so a credential that slipped into a message must not land there.
class MaskingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit MaskingSink(spdlog::sink_ptr inner) : inner_(std::move(inner)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string masked = mask_secrets(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg copy(msg.time, msg.source, msg.logger_name, msg.level, masked);
    inner_->log(copy);
  }
  void flush_() override { inner_->flush(); }
  // The lines are formatted by the file's sink, so the logger's pattern must reach it.
  void set_pattern_(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  spdlog::sink_ptr inner_;
};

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
  return filter_passes(s, target, level) || to_file(s, target, level);
}

std::optional<std::filesystem::path> log_file_path(const Environment& env) {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path home;
  if (state && state[0] == '/') {
    home = state;
  } else if (env.home) {
    home = *env.home / ".local" / "state";
  } else {
    return std::nullopt;
  }
  return home / "dunmarrow" / "dunmarrow.log";
}

void open_log_file(const std::filesystem::path& path, std::size_t max_bytes, std::size_t files_kept) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create " + path.parent_path().string() + ": " + ec.message());
  ::chmod(path.parent_path().c_str(), 0700);
  std::shared_ptr<spdlog::logger> file;
  try {
    auto rotating = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), max_bytes, files_kept);
    file = std::make_shared<spdlog::logger>("vellomar-file", std::make_shared<MaskingSink>(std::move(rotating)));
  } catch (const spdlog::spdlog_ex& e) {
    throw std::runtime_error(e.what());
  }
  file->set_level(spdlog::level::trace);
  file->set_pattern(kPattern, spdlog::pattern_time_type::utc);
  // Every line is written at once: a report after a crash needs the last ones, and only what
  // the filter asks for beyond warnings and errors reaches the file.
  file->flush_on(spdlog::level::trace);
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.file = std::move(file);
}

void close_log_file() {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  if (s.file) s.file->flush();
  s.file.reset();
}

std::string mask_secrets(std::string_view text) {
  // Prefixes of GitHub tokens (classic and fine-grained) and Anthropic keys, and the words after
  // which a credential follows.
  static constexpr std::array<std::string_view, 7> kTokenPrefixes = {"ghp_", "gho_",        "ghu_",   "ghs_",
                                                                     "ghr_", "github_pat_", "sk-ant-"};
  static constexpr std::array<std::string_view, 3> kLeadIns = {"bearer ", "token=", "key="};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    const bool word_start = i == 0 || !token_char(text[i - 1]);
    size_t keep = 0;
    if (word_start)
      for (auto prefix : kTokenPrefixes)
        if (rest.starts_with(prefix)) keep = prefix.size();
    // "access_token=", "api_key=" too: the lead-ins need no word start.
    for (auto lead : kLeadIns)
      if (starts_with_nocase(rest, lead)) keep = lead.size();
    size_t end = keep;
    while (keep && end < rest.size() && (token_char(rest[end]) || rest[end] == '.' || rest[end] == '~')) ++end;
    if (keep && end > keep) {
      out.append(rest.substr(0, keep));
      out.append("[masked]");
      i += end;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

std::vector<std::string> last_log_lines(const std::filesystem::path& path, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  if (!in || count == 0) return {};
  // The tail is enough: a log line is short, and the file may be megabytes.
  constexpr std::streamoff kTail = 64 * 1024;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff from = size > kTail ? size - kTail : 0;
  in.seekg(from);
  std::string text(static_cast<size_t>(size - from), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  std::vector<std::string> lines;
  size_t start = 0;
  // A tail that starts mid-line drops that partial line.
  if (from > 0) {
    const size_t nl = text.find('\n');
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    if (nl > start) lines.emplace_back(text, start, nl - start);
    start = nl + 1;
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

void add_sink(spdlog::sink_ptr sink) { logger().sinks().push_back(std::move(sink)); }

void remove_sink(const spdlog::sink_ptr& sink) {
  auto& sinks = logger().sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

void write(std::string_view target, Level level, std::string_view message) {
  bool to_stderr = true;
  std::shared_ptr<spdlog::logger> file;
  {
    auto& s = state();
    std::shared_lock lock(s.mutex);
    to_stderr = filter_passes(s, target, level);
    if (to_file(s, target, level)) file = s.file;
  }
  if (to_stderr) logger().log(to_spdlog(level), "{}] {}", target, message);
  if (file) file->log(to_spdlog(level), "{}] {}", target, message);
}

}  // namespace dm::log
