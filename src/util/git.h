// The one way the core runs git: an argument array after fixed safety options, in a clean
// environment (no inherited GIT_DIR or config, no pager, no prompts, no optional locks, no
// hooks, fsmonitor or signature checks), standard input from /dev/null, bounded output, a
// time limit after which git is killed and an address-space ceiling (git reading a hostile
// repository, such as one whose deltas form a loop, can grow by hundreds of megabytes a second;
// with the ceiling that run fails alone). Values from outside go after "--" where git allows it;
// where it does not, callers refuse a value starting with "-" (see refuse_option_like).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.h"

namespace dm {

// Memory and time that several git runs share, for work that runs many at once (the portfolio
// audit): each run takes its address-space ceiling out of `memory` while it runs, waiting while
// the runs under way leave too little, so the ceilings of the runs at any moment never add up to
// more than `memory`; and no run waits or lasts past `deadline`.
class SharedGitBudget {
 public:
  using Clock = std::chrono::steady_clock;
  SharedGitBudget(std::size_t memory, Clock::time_point deadline)
      : memory_(memory), free_(memory), deadline_(deadline) {}
  SharedGitBudget(const SharedGitBudget&) = delete;
  SharedGitBudget& operator=(const SharedGitBudget&) = delete;

  std::size_t memory() const { return memory_; }
  Clock::time_point deadline() const { return deadline_; }
  bool expired() const { return Clock::now() >= deadline_; }

  // Takes `bytes` (at most `memory`) once that much is free; false when the deadline comes first.
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes);

 private:
  const std::size_t memory_;
  std::size_t free_;
  const Clock::time_point deadline_;
  std::mutex mutex_;
  std::condition_variable returned_;
};

struct GitOptions {
  std::chrono::milliseconds time_limit{30000};
  std::size_t max_output = 64u << 20;
  std::optional<std::size_t> memory_limit = std::size_t{2} << 30;
  // The home folder git reads the user's own settings from (the environment's home); none
  // runs git without a HOME, so only the repository's settings apply.
  std::optional<std::filesystem::path> home;
  // When set, the run's ceiling comes out of this budget (its whole memory when `memory_limit` is
  // none or larger) and its time limit ends at the budget's deadline; a run the deadline meets
  // still waiting is not started (`error` says so).
  SharedGitBudget* shared_budget = nullptr;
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
