#include "util/git.h"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include "util/lock_mark.h"

namespace dm {

std::vector<std::string> git_environment(const std::optional<std::filesystem::path>& home) {
  std::vector<std::string> env{
      "GIT_TERMINAL_PROMPT=0",
      "GIT_OPTIONAL_LOCKS=0",
      "GIT_CONFIG_NOSYSTEM=1",
      "GIT_PAGER=cat",
      "PAGER=cat",
      "GIT_ASKPASS=",
      "SSH_ASKPASS=",
      "LC_ALL=C",
      "TZ=UTC",
  };
  if (const char* path = std::getenv("PATH"))
    env.push_back(std::string("PATH=") + path);
  else
    env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  if (home) env.push_back("HOME=" + home->native());
  return env;
}

bool SharedGitBudget::take(std::size_t bytes) {
  bytes = std::min(bytes, memory_);
  std::unique_lock lock(mutex_);
  const uint64_t ticket = next_ticket_++;
  waiting_.push_back({ticket, bytes});
  // A run goes once the free memory covers its share and those of every run that asked before
  // it: a full ceiling waiting is never overtaken by small shares that would keep it waiting,
  // and small shares still go while there is room for both.
  auto fits = [&] {
    std::size_t ahead = 0;
    for (const Waiting& w : waiting_) {
      ahead += w.bytes;
      if (w.ticket == ticket) return ahead <= free_;
    }
    return false;
  };
  const bool taken = changed_.wait_until(lock, deadline_, fits);
  waiting_.erase(std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.ticket == ticket; }));
  if (taken) free_ -= bytes;
  changed_.notify_all();  // the runs after it may go now
  return taken;
}

void SharedGitBudget::give_back(std::size_t bytes) {
  {
    const std::lock_guard lock(mutex_);
    free_ += std::min(bytes, memory_);
  }
  changed_.notify_all();
}

namespace {

// `git <safety options> -C <repo> <args...>`.
std::vector<std::string> git_argv(const std::filesystem::path& repo, const std::vector<std::string>& args) {
  // Settings a repository's own config could use to run programs or write files are pinned.
  std::vector<std::string> argv{
      "git", "--no-pager", "-c", "core.fsmonitor=false", "-c", "core.pager=cat", "-c", "core.hooksPath=/dev/null", "-c",
      "core.sshCommand=false", "-c", "gpg.program=false", "-c", "log.showSignature=false", "-c", "credential.helper=",
      // git maps packs in windows of up to 8 GiB in all by default, more
      // than the memory ceiling allows: it keeps them well below it.
      "-c", "core.packedGitWindowSize=64m", "-c", "core.packedGitLimit=512m", "-C", repo.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// A run's ceiling taken from a shared budget for as long as the share lives.
class BudgetShare {
 public:
  BudgetShare(SharedGitBudget& budget, std::size_t bytes)
      : budget_(budget), bytes_(std::min(bytes, budget.memory())), taken_(budget.take(bytes_)) {}
  ~BudgetShare() {
    if (taken_ && !kept_) budget_.give_back(bytes_);
  }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  bool taken() const { return taken_; }
  std::size_t bytes() const { return bytes_; }
  // The share never goes back: processes that may still hold its memory outlived the run.
  void keep() { kept_ = true; }

 private:
  SharedGitBudget& budget_;
  const std::size_t bytes_;
  const bool taken_;
  bool kept_ = false;
};

// One run under `ceiling` taken from the budget, its time limit ending at the budget's deadline.
ProcessResult run_within_budget(SharedGitBudget& budget, std::size_t ceiling, const std::vector<std::string>& argv,
                                ProcessOptions process) {
  BudgetShare share(budget, ceiling);
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(budget.deadline() - SharedGitBudget::Clock::now());
  if (!share.taken() || left.count() <= 0) {
    ProcessResult result;
    result.error = "git was not run: the time given to this work is over";
    return result;
  }
  process.memory_limit = share.bytes();
  process.time_limit = std::min(process.time_limit, left);
  ProcessResult result = run_process(argv, process);
  if (result.group_still_running) share.keep();
  return result;
}

}  // namespace

ProcessResult run_git(const std::filesystem::path& repo, const std::vector<std::string>& args,
                      const GitOptions& options) {
  assert_io_allowed("run_git");
  ProcessOptions process;
  process.environment = git_environment(options.home);
  process.time_limit = options.time_limit;
  process.max_output = options.max_output;
  process.memory_limit = options.memory_limit;
  const std::vector<std::string> argv = git_argv(repo, args);
  if (!options.shared_budget) return run_process(argv, process);

  SharedGitBudget& budget = *options.shared_budget;
  const std::size_t full = std::min(options.memory_limit.value_or(budget.memory()), budget.memory());
  const std::size_t first = std::min(budget.first_share(), full);
  ProcessResult result = run_within_budget(budget, first, argv, process);
  if (first < full && git_ran_out_of_memory(result)) result = run_within_budget(budget, full, argv, process);
  return result;
}

bool git_ran_out_of_memory(const ProcessResult& result) {
  if (!result.memory_limit) return false;
  if (result.signal == SIGSEGV || result.signal == SIGBUS || result.signal == SIGABRT) return true;
  return result.err.find("Out of memory") != std::string::npos ||
         result.err.find("Cannot allocate memory") != std::string::npos;
}

std::string git_failure_text(const ProcessResult& result) {
  if (!result.started) return result.error;
  if (result.timed_out) return "git did not finish in time";
  if (result.output_truncated) return "git printed more output than allowed";
  std::string first = result.err.substr(0, result.err.find('\n'));
  if (git_ran_out_of_memory(result)) {
    std::string text = fmt::format("git ran out of memory under its limit of {} MiB", *result.memory_limit >> 20);
    return first.empty() ? text : text + ": " + first;
  }
  if (first.empty() && result.signal != 0) return "git was ended by signal " + std::to_string(result.signal);
  if (first.empty()) first = "git exited with status " + std::to_string(result.exit_code);
  return first;
}

}  // namespace dm
