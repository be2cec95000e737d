// Portfolio audit: aggregation rules on hand-made scores, and the command over real
// portfolio rows whose folders exist or not.
#include "health/portfolio_audit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "health/health_fixture.h"
#include "support/test_env.h"

namespace dm::test {
namespace {

health::AuditedProject project_with(std::string name, uint32_t score, std::vector<uint32_t> earned = {}) {
  health::AuditedProject p;
  p.name = std::move(name);
  p.path = "/p/" + p.name;
  p.readiness.score = score;
  const auto tier = health::readiness_tier(score);
  p.readiness.tier = tier.label;
  p.readiness.tier_id = tier.id;
  const std::vector<std::pair<std::string, uint32_t>> caps = {{"context", 28}, {"skills", 14}, {"mcp", 8}};
  for (size_t i = 0; i < caps.size(); ++i)
    p.readiness.capabilities.push_back(
        {caps[i].first, caps[i].first + " label", i < earned.size() ? earned[i] : 0, caps[i].second, ""});
  return p;
}

TEST(PortfolioSummary, MeanAndMedianRoundUp) {
  struct Case {
    std::vector<uint32_t> scores;
    uint32_t mean, median;
  };
  for (const Case& c : {Case{{40, 41}, 41, 41}, Case{{40, 43}, 42, 42}, Case{{10, 90, 20}, 40, 20}, Case{{}, 0, 0}}) {
    std::vector<health::AuditedProject> list;
    for (uint32_t s : c.scores) list.push_back(project_with("p" + std::to_string(list.size()), s));
    const auto a = health::summarize_portfolio(list, static_cast<int64_t>(list.size()));
    EXPECT_EQ(a.score, c.mean) << c.scores.size();
    EXPECT_EQ(a.median, c.median) << c.scores.size();
  }
}

TEST(PortfolioSummary, BestWeakestAndDistribution) {
  std::vector<health::AuditedProject> list = {project_with("a", 90, {28, 0, 8}), project_with("b", 30, {10, 14, 0}),
                                              project_with("c", 90, {28, 7, 0})};
  const auto a = health::summarize_portfolio(list, 5);
  ASSERT_TRUE(a.best);
  EXPECT_EQ(a.best->name, "c");  // the later of equals
  // context 66/84, skills 21/42, mcp 8/24: mcp is weakest.
  EXPECT_EQ(a.weakest_capability, "mcp label");
  ASSERT_EQ(a.tier_distribution.size(), 2u);
  EXPECT_EQ(a.tier_distribution[0].tier_id, "elite");
  EXPECT_EQ(a.tier_distribution[0].count, 2);
  EXPECT_EQ(a.tier_distribution[1].tier, "Apprentice");
  EXPECT_EQ(a.project_count, 5);
  EXPECT_EQ(a.audited_count, 3);
  EXPECT_EQ(a.tier_id, "advanced");  // mean 70
}

class PortfolioAuditCommand : public AppFixture {};

TEST_F(PortfolioAuditCommand, ScoresExistingFoldersOnly) {
  const fs::path shop = temp_.path() / "shop";
  const fs::path empty = temp_.path() / "empty";
  make_shop_project(shop);
  fs::create_directories(empty);
  auto save = [&](const std::string& name, const fs::path& path) {
    ok("save_scanned_project", {{"name", name},
                                {"path", path.string()},
                                {"hasGit", false},
                                {"providersJson", "[]"},
                                {"totalArtifacts", 0},
                                {"healthScore", nullptr}});
  };
  save("shop", shop);
  save("gone", temp_.path() / "gone");
  save("empty", empty);
  const Json a = ok("audit_portfolio");
  EXPECT_EQ(a["project_count"], 3);
  EXPECT_EQ(a["audited_count"], 2);
  EXPECT_EQ(a["score"], 30);  // (60 + 0 + 1) / 2
  EXPECT_EQ(a["median"], 30);
  EXPECT_EQ(a["best"]["name"], "shop");
  EXPECT_EQ(a["best"]["primary_tool"], "claude");
  EXPECT_EQ(a["tier_id"], "apprentice");
  // skills 8/28, agents 0/24, automation 0/24, mcp 0/16: agents come first among the zeros.
  EXPECT_EQ(a["weakest_capability"], "Specialized Agents");
  EXPECT_EQ(a["projects"].size(), 2u);
  EXPECT_EQ(a["not_audited"], Json::array());  // a missing folder is no project to audit
}

// The folders are read on a pool; the scores, their order and the skipped rows are those of a
// one-by-one run, for any pool size.
TEST_F(PortfolioAuditCommand, ThePoolGivesTheSequentialResult) {
  std::vector<projects::PortfolioProject> rows;
  auto row = [&](const std::string& name, const std::string& path) {
    projects::PortfolioProject p;
    p.name = name;
    p.path = path;
    rows.push_back(p);
  };
  for (int i = 0; i < 12; ++i) {
    const fs::path dir = temp_.path() / ("p" + std::to_string(i));
    switch (i % 4) {
      case 0: make_shop_project(dir); break;
      case 1: make_repo(dir, {"feat: one", "fix: two", "chore: three " + std::to_string(i)}); break;
      case 2:
        make_repo(dir, {"docs: readme"});
        put(dir / "CLAUDE.md", "# Notes\n\nShort.\n");
        break;
      default: fs::create_directories(dir); break;
    }
    row("p" + std::to_string(i), dir.string());
    if (i % 5 == 0) row("gone" + std::to_string(i), (temp_.path() / ("gone" + std::to_string(i))).string());
  }
  row("relative", "p0");
  const auto home = temp_.path();
  const auto sequential = health::audit_projects(rows, {.home = home}, 1).audited;
  ASSERT_EQ(sequential.size(), 12u);
  auto text = [](const std::vector<health::AuditedProject>& list) {
    Json out = Json::array();
    for (const auto& p : list) out.push_back({{"name", p.name}, {"path", p.path}, {"readiness", p.readiness}});
    return out.dump();
  };
  for (size_t threads : {2u, 5u, 64u})
    EXPECT_EQ(text(health::audit_projects(rows, {.home = home}, threads).audited), text(sequential));
  EXPECT_TRUE(health::audit_projects({}, {.home = home}, 8).audited.empty());
}

// While alive, after `after`, keeps opening the FIFOs for writing now and then, so a reader blocked
// on one goes on (with an empty file): code that would wait forever ends late, and fails the
// test's clock instead of hanging it.
class FifoReleaser {
 public:
  FifoReleaser(std::vector<fs::path> fifos, std::chrono::seconds after)
      : thread_([this, fifos = std::move(fifos), after] {
          const auto start = std::chrono::steady_clock::now();
          while (!done_) {
            if (std::chrono::steady_clock::now() - start > after)
              for (const auto& f : fifos)
                if (const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~FifoReleaser() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A FIFO in place of a file git reads first holds git, not the audit: the runner's time limit
// ends that git, the project is scored as one without a history, and the others as usual.
TEST_F(PortfolioAuditCommand, AFifoInsideGitCostsOnlyGitsTimeLimit) {
  using namespace std::chrono_literals;
  std::vector<projects::PortfolioProject> rows;
  std::vector<fs::path> fifos;
  for (const std::string name : {"plain", "config", "HEAD"}) {
    const fs::path dir = temp_.path() / name;
    make_repo(dir, {"feat: one", "fix: two"});
    put(dir / "CLAUDE.md", "# Notes\n");
    if (name != "plain") {
      fs::remove(dir / ".git" / name);
      ASSERT_EQ(::mkfifo((dir / ".git" / name).c_str(), 0600), 0);
      fifos.push_back(dir / ".git" / name);
    }
    projects::PortfolioProject p;
    p.name = name;
    p.path = dir.string();
    rows.push_back(p);
  }
  const GitOptions git{.time_limit = 1s, .home = temp_.path()};
  const FifoReleaser releaser(fifos, 20s);
  const auto start = std::chrono::steady_clock::now();
  const auto audited = health::audit_projects(rows, git, 8).audited;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  ASSERT_EQ(audited.size(), 3u);
  EXPECT_EQ(health::recent_commit_subjects(rows[0].path, 10, git), "fix: two\nfeat: one\n");
  for (size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(health::recent_commit_subjects(rows[i].path, 10, git), std::nullopt);
    const auto without_history =
        health::score_project_readiness(health::detect_project_signals(rows[i].path, std::optional<std::string>()));
    EXPECT_EQ(Json(audited[i].readiness).dump(), Json(without_history).dump());
    EXPECT_NE(Json(audited[i].readiness).dump(), Json(audited[0].readiness).dump());
  }
}

std::vector<projects::PortfolioProject> portfolio_rows(const std::vector<fs::path>& dirs) {
  std::vector<projects::PortfolioProject> rows;
  for (const auto& dir : dirs) {
    projects::PortfolioProject p;
    p.name = dir.filename().string();
    p.path = dir.string();
    rows.push_back(p);
  }
  return rows;
}

// A stand-in git that logs into the folder LOG, as the first thing it does, the ceiling the kernel holds for it
// and the sum of the ceilings of every stand-in still there at that moment, itself included:
// each was there when the log of starts was read (it started before and is there after), so
// they all ran at once. Then it takes `dd`'s 40 MiB buffer, until it is killed; under a ceiling
// too small for that it says "Out of memory" as git does.
constexpr const char* kLoggingHog = R"(#!/bin/bash
while read -r -a field; do
  [[ "${field[0]} ${field[1]}" == "Max address" ]] && mine=${field[3]}
done </proc/$$/limits
echo "$$ $mine" >>"$LOG/starts"
sum=0
while read -r pid limit; do
  [[ "$limit" =~ ^[0-9]+$ && -e /proc/$pid ]] && sum=$((sum + limit))
done <"$LOG/starts"
echo "$mine $sum" >>"$LOG/runs"
dd if=/dev/zero of=/dev/null bs=40M count=1000000 status=none ||
  { echo 'fatal: Out of memory, malloc failed' >&2; exit 128; }
)";

// 24 repositories each of whose git takes most of the memory its ceiling allows and never ends.
// Eight threads ran eight such gits at once (about 290 MiB). Under the audit's one memory budget
// each runs under its small first share, fails there, and runs again under its full ceiling
// only as the ceilings fit in the budget; its time budget ends the audit, reporting the rest as
// not audited.
TEST_F(PortfolioAuditCommand, HostileGitsShareOneMemoryBudgetAndOneDeadline) {
  using namespace std::chrono_literals;
  const fs::path bin = temp_.path() / "bin";
  const fs::path log = temp_.path() / "log";
  fs::create_directories(log);
  std::string hog = kLoggingHog;
  for (size_t at; (at = hog.find("$LOG")) != std::string::npos;) hog.replace(at, 4, log.string());
  put(bin / "git", hog);
  fs::permissions(bin / "git", fs::perms::owner_all);
  const ScopedEnv path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());

  std::vector<fs::path> dirs;
  for (int i = 0; i < 24; ++i) {
    dirs.push_back(temp_.path() / ("hog" + std::to_string(i)));
    fs::create_directories(dirs.back() / ".git");
    put(dirs.back() / "CLAUDE.md", "# Notes\n");
  }
  const auto rows = portfolio_rows(dirs);
  const uint64_t full = uint64_t{64} << 20, first = uint64_t{32} << 20, memory = uint64_t{128} << 20;
  const GitOptions git{.memory_limit = full, .home = temp_.path()};
  const health::PortfolioAuditBudget budget{
      .time = 3s, .git_memory = memory, .git_first_share = first, .git_time_limit = 1s};
  const auto run = health::audit_projects(rows, git, 8, {}, budget);

  std::istringstream runs(slurp(log / "runs"));
  std::string ceiling;
  uint64_t together = 0;
  int started = 0;
  while (runs >> ceiling >> together) {
    ++started;
    EXPECT_TRUE(ceiling == std::to_string(first) || ceiling == std::to_string(full)) << ceiling;
    EXPECT_LE(together, memory) << "gits running at once under ceilings adding up to " << (together >> 20) << " MiB";
  }
  EXPECT_TRUE(runs.eof()) << "a line of the log is not a ceiling and a sum";
  EXPECT_GT(started, 0);
  EXPECT_EQ(run.audited.size() + run.not_audited.size(), rows.size());
  ASSERT_FALSE(run.not_audited.empty());
  EXPECT_LE(run.audited.size(), 8u);  // two at a time, each stopped after 1 s, in 3 s
  for (const auto& skipped : run.not_audited) {
    EXPECT_EQ(skipped.reason, "the audit reached its time limit of 3 s");
    EXPECT_EQ(skipped.name, fs::path(skipped.path).filename().string());
  }
}

// 24 repositories whose .git/config is a FIFO: each real git waits on it until its time limit.
// Eight threads at 2 s a git took 6 s; the audit's deadline ends it at 2 s, whatever the count.
TEST_F(PortfolioAuditCommand, FifoRepositoriesEndAtTheAuditsDeadline) {
  using namespace std::chrono_literals;
  std::vector<fs::path> dirs, fifos;
  const fs::path first = temp_.path() / "fifo0";
  make_repo(first, {"feat: one"});
  for (int i = 0; i < 24; ++i) {
    dirs.push_back(temp_.path() / ("fifo" + std::to_string(i)));
    if (i > 0) fs::copy(first, dirs.back(), fs::copy_options::recursive);
  }
  for (const auto& dir : dirs) {
    fs::remove(dir / ".git" / "config");
    ASSERT_EQ(::mkfifo((dir / ".git" / "config").c_str(), 0600), 0);
    fifos.push_back(dir / ".git" / "config");
  }
  const auto rows = portfolio_rows(dirs);
  const health::PortfolioAuditBudget budget{.time = 2s, .git_time_limit = 2s};
  const FifoReleaser releaser(fifos, 20s);
  const auto start = std::chrono::steady_clock::now();
  const auto run = health::audit_projects(rows, {.home = temp_.path()}, 8, {}, budget);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(run.audited.size() + run.not_audited.size(), rows.size());
  EXPECT_GE(run.not_audited.size(), 16u);
  for (const auto& skipped : run.not_audited) EXPECT_EQ(skipped.reason, "the audit reached its time limit of 2 s");
}

}  // namespace
}  // namespace dm::test
