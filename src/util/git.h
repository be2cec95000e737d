// The one way the core runs git: an argument array after fixed safety options, in a clean
// environment (no inherited GIT_DIR or config, no pager, no prompts, no optional locks, no
// hooks, fsmonitor or signature checks), standard input from /dev/null, bounded output, a
// time limit after which git is killed and an address-space ceiling (git reading a hostile
// repository, such as one whose deltas form a loop, can grow by hundreds of megabytes a second;
// with the ceiling that run fails alone). Values from outside go after "--" where git allows it;
// where it does not, callers refuse a value starting with "-" (see refuse_option_like).
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.h"

namespace dm {

struct GitOptions {
  std::chrono::milliseconds time_limit{30000};
  std::size_t max_output = 64u << 20;
  std::optional<std::size_t> memory_limit = std::size_t{2} << 30;
  // The home folder git reads the user's own settings from (the environment's home); none
  // runs git without a HOME, so only the repository's settings apply.
  std::optional<std::filesystem::path> home;
};

// Runs `git <safety options> -C <repo> <args...>`.
ProcessResult run_git(const std::filesystem::path& repo, const std::vector<std::string>& args,
                      const GitOptions& options = {});

// The environment every git child gets: fixed settings, the process's PATH and, when given, HOME.
std::vector<std::string> git_environment(const std::optional<std::filesystem::path>& home = std::nullopt);

// Whether a value could be read by git as an option (it starts with "-").
inline bool is_option_like(std::string_view value) { return !value.empty() && value.front() == '-'; }

// A one-line description of a failed run: the time-out, the start failure, running out of
// memory under the ceiling, or git's first line of standard error.
std::string git_failure_text(const ProcessResult& result);

}  // namespace dm
