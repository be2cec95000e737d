#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>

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

TEST(Process, TimeLimitKillsTheWholeGroup) {
  test::TempDir temp;
  auto o = with_path();
  o.time_limit = 300ms;
  const auto marker = temp.path() / "late";
  const auto start = std::chrono::steady_clock::now();
  // The grandchild would write the marker after a second if it outlived the kill.
  const auto r = run_process({"sh", "-c", "(sleep 1; touch " + marker.string() + ") & sleep 30"}, o);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, OutputPastTheBoundStopsTheChild) {
  auto o = with_path();
  o.max_output = 1000;
  const auto r = run_process({"yes"}, o);
  EXPECT_TRUE(r.output_truncated);
  EXPECT_EQ(r.out.size(), 1000u);
  EXPECT_FALSE(r.succeeded());
}

TEST(Process, AProgramThatDoesNotExistIsAnAnswer) {
  const auto r = run_process({"no-such-program-here"}, with_path());
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.error.find("cannot run no-such-program-here"), std::string::npos);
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
