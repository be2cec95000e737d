#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/test_env.h"
#include "util/cpu.h"
#include "util/git.h"
#include "util/process.h"

namespace dm {
namespace {

using namespace std::chrono_literals;

ProcessOptions with_path() {
  ProcessOptions o;
  o.environment = {"PATH=/usr/bin:/bin"};
  return o;
}

TEST(Process, OutputStatusAndEnvironment) {
  auto o = with_path();
  o.environment.push_back("ONLY_THIS=1");
  const auto r = run_process({"sh", "-c", "env; echo oops >&2; exit 3"}, o);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.out.find("ONLY_THIS=1"), std::string::npos);
  EXPECT_EQ(r.out.find("HOME="), std::string::npos);  // nothing inherited
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_FALSE(r.succeeded());
}

TEST(Process, StandardInputIsEmpty) {
  const auto r = run_process({"cat"}, with_path());  // would wait forever on a terminal or pipe
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.out, "");
}

TEST(Process, OutputPastTheBoundStopsTheChild) {
  auto o = with_path();
  o.max_output = 1000;
  const auto r = run_process({"yes"}, o);
  EXPECT_TRUE(r.output_truncated);
  EXPECT_EQ(r.out.size(), 1000u);
  EXPECT_FALSE(r.succeeded());
}

TEST(Process, AChildThatCannotStartIsAnAnswer) {
  test::TempDir temp;
  test::write_file(temp.path() / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> working_dir;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"no-such-program-here"}, std::nullopt, "cannot run no-such-program-here: No such file or directory"},
      {{(temp.path() / "not-executable").string()},
       std::nullopt,
       "cannot run " + (temp.path() / "not-executable").string() + ": Permission denied"},
      {{"true"}, temp.path() / "gone", "cannot run true: No such file or directory"},
  };
  for (const Case& c : cases) {
    auto o = with_path();
    o.working_dir = c.working_dir;
    const auto r = run_process(c.argv, o);
    EXPECT_FALSE(r.started) << c.argv[0];
    EXPECT_EQ(r.error, c.error);
  }
}

// The text with each run of spaces made one space.
std::string squeezed(const std::string& text) {
  std::string out;
  for (const char c : text)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

// The child reads its own ceiling as the first thing it does, and so does a child it forks at
// once: the kernel holds it from the child's first instruction on.
TEST(Process, TheCeilingHoldsFromTheFirstInstructionForTheChildAndWhatItForks) {
  const std::string script =
      "while IFS= read -r line; do case \"$line\" in 'Max address space'*) echo \"$line\";; esac; done "
      "</proc/$$/limits; grep 'Max address space' /proc/self/limits & wait";
  struct Case {
    std::optional<std::size_t> limit;
    std::string line;
  };
  for (const Case& c : {Case{std::size_t{256} << 20, "Max address space 268435456 268435456 bytes \n"},
                        Case{std::nullopt, "Max address space unlimited unlimited bytes \n"}}) {
    auto o = with_path();
    o.memory_limit = c.limit;
    const auto r = run_process({"sh", "-c", script}, o);
    ASSERT_TRUE(r.succeeded()) << r.error << r.err;
    EXPECT_EQ(squeezed(r.out), c.line + c.line);
    EXPECT_EQ(r.memory_limit, c.limit);
  }
}

// "R", "S" ... for a process that runs, "Z" for one that has ended, "" for one that is gone.
std::string process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? "" : stat.substr(close + 2, 1);
}

bool still_runs(pid_t pid) {
  const std::string state = process_state(pid);
  return !state.empty() && state != "Z" && state != "X";
}

// Whether a process of the group `group` still runs (one that ended and waits to be reaped
// does not).
bool group_runs(pid_t group) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    char state = 0;
    int parent = 0, member_group = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &member_group) != 3)
      continue;
    if (member_group == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// A child that outlives its time limit, with a process of its own that would outlive it: both
// are killed, and nothing of their group runs once the run returns.
TEST(Process, TimeLimitKillsTheWholeGroup) {
  auto o = with_path();
  o.time_limit = 300ms;
  const auto r = run_process({"sh", "-c", "echo $$; sleep 60 & sleep 60"}, o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  // The child's pid is its group's; with no pid printed it was killed before it started anything.
  if (!r.out.empty()) {
    EXPECT_FALSE(group_runs(std::stoi(r.out)));
  }
}

// A child that leaves a process behind in its group: once the run returns, that process no
// longer runs.
TEST(Process, NothingOfTheChildsGroupRunsWhenTheRunReturns) {
  const auto r = run_process({"sh", "-c", "sleep 600 </dev/null >/dev/null 2>&1 & echo $!"}, with_path());
  ASSERT_TRUE(r.succeeded()) << r.error << r.err;
  const pid_t left = std::stoi(r.out);
  const bool ran_on = still_runs(left);
  if (ran_on) ::kill(left, SIGKILL);
  EXPECT_FALSE(ran_on);
  EXPECT_FALSE(r.group_still_running);
}

TEST(Git, ARepositorysConfigRunsNoProgram) {
  test::TempDir temp;
  const auto repo = temp.path() / "repo";
  const auto marker = temp.path() / "ran";
  ASSERT_TRUE(run_git(temp.path(), {"init", "-q", repo.string()}).succeeded());
  ASSERT_TRUE(run_git(repo, {"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "--allow-empty", "-m", "one"})
                  .succeeded());
  // Every hook a hostile repository could name: a pager, fsmonitor, gpg, an external diff.
  const std::string touch = "touch " + marker.string() + ";";
  std::ofstream(repo / ".git/config", std::ios::app)
      << "[core]\n\tpager = " << touch << "cat\n\tfsmonitor = " << touch << "true\n[gpg]\n\tprogram = " << touch
      << "true\n[log]\n"
      << "\tshowSignature = true\n[diff]\n\texternal = " << touch << "true\n";
  const auto r = run_git(repo, {"log", "--no-ext-diff", "-p", "--format=%s"});
  EXPECT_TRUE(r.succeeded()) << git_failure_text(r);
  EXPECT_EQ(r.out, "one\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// The ceiling bounds git and every program it starts; by default, 2 GiB of address space.
TEST(Git, EveryGitChildRunsUnderTheMemoryCeiling) {
  test::TempDir temp;
  const auto r = run_git(temp.path(), {"-c", "alias.limits=!cat /proc/self/limits", "limits"});
  ASSERT_TRUE(r.succeeded()) << git_failure_text(r);
  EXPECT_NE(r.out.find("Max address space         2147483648           2147483648"), std::string::npos) << r.out;
}

// A commit git must hold whole in memory: its run succeeds without a tight ceiling and, under
// one, fails alone with a text that says why.
TEST(Git, ARunPastTheCeilingFailsWithAClearText) {
  test::TempDir temp;
  const auto repo = temp.path() / "repo";
  ASSERT_TRUE(run_git(temp.path(), {"init", "-q", repo.string()}).succeeded());
  const auto message = temp.path() / "message";
  std::ofstream(message) << "subject\n\n" << std::string(40u << 20, 'x') << '\n';
  ASSERT_TRUE(run_git(repo, {"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "--allow-empty",
                             "--cleanup=verbatim", "-F", message.string()})
                  .succeeded());
  const std::vector<std::string> log = {"log", "-1", "--format=%s"};
  const auto unbounded = run_git(repo, log);
  EXPECT_TRUE(unbounded.succeeded()) << git_failure_text(unbounded);
  EXPECT_EQ(unbounded.out, "subject\n");

  const auto bounded = run_git(repo, log, {.memory_limit = std::size_t{24} << 20, .home = std::nullopt});
  EXPECT_FALSE(bounded.succeeded());
  EXPECT_EQ(git_failure_text(bounded).rfind("git ran out of memory under its limit of 24 MiB", 0), 0u)
      << git_failure_text(bounded);

  // Under a shared budget the run first gets the small share, fails there, and runs again under
  // its full ceiling, as far as the budget holds it; a budget whose time is over runs nothing.
  using Clock = SharedGitBudget::Clock;
  struct Case {
    std::size_t memory;
    Clock::duration time;
    const char* text;  // of the failure; none when the second run succeeds
  };
  for (const Case& c : {Case{std::size_t{1} << 30, std::chrono::seconds(60), nullptr},
                        Case{std::size_t{24} << 20, std::chrono::seconds(60), "git ran out of memory under its limit"},
                        Case{std::size_t{1} << 30, std::chrono::seconds(0), "git was not run: the time given"}}) {
    SharedGitBudget budget(c.memory, std::size_t{24} << 20, Clock::now() + c.time);
    const auto shared = run_git(repo, log, {.home = std::nullopt, .shared_budget = &budget});
    if (!c.text) {
      EXPECT_EQ(shared.out, "subject\n") << git_failure_text(shared);
      EXPECT_EQ(shared.memory_limit, std::size_t{1} << 30);  // the budget's whole memory, below the 2 GiB default
    } else {
      EXPECT_EQ(git_failure_text(shared).rfind(c.text, 0), 0u) << git_failure_text(shared);
    }
  }
}

// A stand-in git leaves a process running in its group and exits. While that process runs, its
// share of the budget stays taken: a run that needs the whole budget gets it only once the
// process no longer runs.
TEST(Git, AShareGoesBackOnlyOnceNothingOfItsGroupRuns) {
  test::TempDir temp;
  const auto bin = temp.path() / "bin";
  const auto fifo = temp.path() / "left-behind";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test::write_file(bin / "git", "#!/bin/sh\nsleep 600 </dev/null >/dev/null 2>&1 &\necho $! >" + fifo.string() + "\n");
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  const test::ScopedEnv path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());

  const std::size_t memory = std::size_t{64} << 20;
  SharedGitBudget budget(memory, memory, SharedGitBudget::Clock::now() + std::chrono::minutes(10));
  ProcessResult run;
  std::thread git([&] { run = run_git(temp.path(), {"status"}, {.home = std::nullopt, .shared_budget = &budget}); });
  pid_t left = 0;
  std::ifstream(fifo) >> left;  // the stand-in runs, so its share is taken
  ASSERT_GT(left, 0);
  const bool taken = budget.take(memory);
  const bool ran_on = still_runs(left);
  if (ran_on) ::kill(left, SIGKILL);
  git.join();
  EXPECT_TRUE(taken);
  EXPECT_FALSE(ran_on) << "the share went back while a process of its group still ran";
  EXPECT_TRUE(run.succeeded()) << git_failure_text(run);
  if (taken) budget.give_back(memory);
}

TEST(Git, FailuresReadAsOneLine) {
  test::TempDir temp;
  const auto r = run_git(temp.path(), {"log"});
  EXPECT_FALSE(r.succeeded());
  EXPECT_NE(git_failure_text(r).find("not a git repository"), std::string::npos) << git_failure_text(r);
}

}  // namespace
}  // namespace dm

namespace dm {
namespace {

// A process pinned to fewer cores than the machine has counts only those, so the writers and
// workers it starts do not outnumber the cores it may use.
TEST(UsableCores, FollowTheAffinityNotTheMachine) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&before)));
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned pinned = usable_cores();
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace dm
