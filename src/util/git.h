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
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.h"

namespace dm {

// Memory and time that several git runs share, for read-only work that runs many at once (the
// portfolio audit): each run takes its address-space ceiling out of `memory` until neither git
// nor anything it started runs any more, so the ceilings of the runs at any moment never add up
// to more; no run is kept waiting by runs
// that asked after it, and no run waits or lasts past `deadline`. A run first takes only
// `first_share` (a git reading a few commits needs tens of MiB), so many run at once; one that
// runs out of memory under it runs again under its full ceiling, as few at a time as fit.
class SharedGitBudget {
 public:
  using Clock = std::chrono::steady_clock;
  SharedGitBudget(std::size_t memory, std::size_t first_share, Clock::time_point deadline)
      : memory_(memory), first_share_(first_share), free_(memory), deadline_(deadline) {}
  SharedGitBudget(const SharedGitBudget&) = delete;
  SharedGitBudget& operator=(const SharedGitBudget&) = delete;

  std::size_t memory() const { return memory_; }
  std::size_t first_share() const { return first_share_; }
  Clock::time_point deadline() const { return deadline_; }
  bool expired() const { return Clock::now() >= deadline_; }

  // Takes `bytes` (at most `memory`) once the free memory covers it and the shares of the runs
  // still waiting that asked earlier; false when the deadline comes first.
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes);

 private:
  const std::size_t memory_;
  const std::size_t first_share_;
  std::size_t free_;
  const Clock::time_point deadline_;
  std::mutex mutex_;
  std::condition_variable changed_;
  struct Waiting {
    uint64_t ticket;
    std::size_t bytes;
  };
  std::deque<Waiting> waiting_;  // the runs waiting, oldest first
  uint64_t next_ticket_ = 0;
};

struct GitOptions {
  std::chrono::milliseconds time_limit{30000};
  std::size_t max_output = 64u << 20;
  std::optional<std::size_t> memory_limit = std::size_t{2} << 30;
  // The home folder git reads the user's own settings from (the environment's home); none
  // runs git without a HOME, so only the repository's settings apply.
  std::optional<std::filesystem::path> home;
  // When set, the run's ceiling comes out of this budget (first its first share, then, when git
  // ran out of memory there, `memory_limit` or the budget's whole memory when that is none or
  // larger) and its time limit ends at the budget's deadline; a run the deadline meets still
  // waiting is not started (`error` says so). Only for commands that may run twice.
  SharedGitBudget* shared_budget = nullptr;
};

// Runs `git <safety options> -C <repo> <args...>`.
ProcessResult run_git(const std::filesystem::path& repo, const std::vector<std::string>& args,
                      const GitOptions& options = {});

// The environment every git child gets: fixed settings, the process's PATH and, when given, HOME.
std::vector<std::string> git_environment(const std::optional<std::filesystem::path>& home = std::nullopt);

// Whether a value could be read by git as an option (it starts with "-").
inline bool is_option_like(std::string_view value) { return !value.empty() && value.front() == '-'; }

// Whether a run under a ceiling ended the way an allocation failing there ends it: git's own
// report of a failed allocation or mapping, or a crash (a stack that cannot grow, an allocator
// that aborts).
bool git_ran_out_of_memory(const ProcessResult& result);

// A one-line description of a failed run: the time-out, the start failure, running out of
// memory under the ceiling, or git's first line of standard error.
std::string git_failure_text(const ProcessResult& result);

}  // namespace dm
