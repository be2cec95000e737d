#include "health/portfolio_audit.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "app/app_state.h"
#include "health/fs_probe.h"
#include "projects/portfolio.h"
#include "util/time.h"

namespace dm::health {

namespace {

PortfolioProjectScore project_score(const AuditedProject& p) {
  return PortfolioProjectScore{
      p.name, p.path, p.readiness.score, p.readiness.tier, p.readiness.tier_id, p.readiness.primary_tool};
}

std::optional<std::string> weakest_capability(const std::vector<AuditedProject>& audited) {
  if (audited.empty()) return std::nullopt;
  std::optional<std::string> label;
  uint64_t best_earned = 0, best_max = 1;
  for (const CapabilityScore& cap : audited.front().readiness.capabilities) {
    uint64_t earned = 0, max = 0;
    for (const auto& p : audited) {
      for (const auto& c : p.readiness.capabilities) {
        if (c.id != cap.id) continue;
        earned += c.earned;
        max += c.max;
      }
    }
    if (max == 0) continue;
    // earned/max < best_earned/best_max, without floating point.
    if (!label || earned * best_max < best_earned * max) {
      label = cap.label;
      best_earned = earned;
      best_max = max;
    }
  }
  return label;
}

// The project's folder opened through the door under the rule; none when it is refused, gone
// or not a folder.
std::optional<ProjectFolder> open_audited_folder(const std::string& path, const ProjectFolderRule& rule) {
  try {
    return ProjectFolder::open_project(path, rule, false);
  } catch (const CommandError&) {
    return std::nullopt;
  }
}

// "30 s", or "1500 ms" for a time that is no whole number of seconds.
std::string duration_text(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return fmt::format("{} s", time.count() / 1000);
  return fmt::format("{} ms", time.count());
}

}  // namespace

PortfolioAuditRun audit_projects(const std::vector<projects::PortfolioProject>& rows, const GitOptions& git,
                                 size_t threads, const ProjectFolderRule& rule, const PortfolioAuditBudget& budget) {
  SharedGitBudget shared(budget.git_memory, budget.git_first_share, SharedGitBudget::Clock::now() + budget.time);
  GitOptions bounded = git;
  bounded.time_limit = std::min(git.time_limit, budget.git_time_limit);
  bounded.shared_budget = &shared;

  // One slot per row, filled by whichever thread takes it: the order is the portfolio's. A row
  // whose folder is there but which is not done by the deadline is marked `late`: its git may
  // have been stopped by the deadline, and the rows after it were never read.
  std::vector<std::optional<AuditedProject>> slots(rows.size());
  std::vector<char> late(rows.size(), 0);
  std::vector<std::exception_ptr> failures(rows.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < rows.size(); i = next.fetch_add(1)) {
      try {
        const auto folder = open_audited_folder(rows[i].path, rule);
        if (!folder) continue;
        if (shared.expired()) {
          late[i] = 1;
          continue;
        }
        ProjectSignals signals = detect_project_signals(*folder, bounded);
        if (shared.expired()) {
          late[i] = 1;
          continue;
        }
        slots[i] = AuditedProject{rows[i].name, rows[i].path, score_project_readiness(signals)};
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  const size_t extra = std::min(std::max<size_t>(threads, 1), rows.size()) - (rows.empty() ? 0 : 1);
  std::vector<std::thread> pool;
  pool.reserve(extra);
  for (size_t t = 0; t < extra; ++t) pool.emplace_back(work);
  work();  // the calling thread takes its share
  for (auto& thread : pool) thread.join();

  PortfolioAuditRun run;
  const std::string reason = fmt::format("the audit reached its time limit of {}", duration_text(budget.time));
  for (size_t i = 0; i < rows.size(); ++i) {
    // The first failure in portfolio order is the one a one-by-one run would have met.
    if (failures[i]) std::rethrow_exception(failures[i]);
    if (slots[i]) run.audited.push_back(std::move(*slots[i]));
    if (late[i]) run.not_audited.push_back(PortfolioSkippedProject{rows[i].name, rows[i].path, reason});
  }
  return run;
}

PortfolioAudit summarize_portfolio(const std::vector<AuditedProject>& audited, int64_t project_count) {
  PortfolioAudit a;
  a.project_count = project_count;
  a.audited_count = static_cast<int64_t>(audited.size());
  std::vector<uint32_t> scores;
  uint64_t sum = 0;
  for (const auto& p : audited) {
    a.projects.push_back(project_score(p));
    scores.push_back(p.readiness.score);
    sum += p.readiness.score;
  }
  const uint64_t n = audited.size();
  if (n > 0) {
    a.score = static_cast<uint32_t>((sum + n / 2) / n);
    std::sort(scores.begin(), scores.end());
    if (n % 2 == 1) {
      a.median = scores[n / 2];
    } else {
      const uint32_t pair = scores[n / 2 - 1] + scores[n / 2];
      a.median = pair - pair / 2;
    }
    const AuditedProject* best = nullptr;
    for (const auto& p : audited)
      if (!best || p.readiness.score >= best->readiness.score) best = &p;
    a.best = project_score(*best);
  }
  a.weakest_capability = weakest_capability(audited);
  // One sample score per tier, best first, to name each tier the way readiness_tier does.
  for (uint32_t sample : {85u, 70u, 50u, 25u, 0u}) {
    const ReadinessTier t = readiness_tier(sample);
    const auto count = std::count_if(audited.begin(), audited.end(),
                                     [&](const AuditedProject& p) { return p.readiness.tier_id == t.id; });
    if (count > 0)
      a.tier_distribution.push_back(
          PortfolioTierCount{std::string(t.label), std::string(t.id), static_cast<int64_t>(count)});
  }
  const ReadinessTier tier = readiness_tier(a.score);
  a.tier = tier.label;
  a.tier_id = tier.id;
  a.generated_at = now_rfc3339();
  return a;
}

void to_json(Json& j, const PortfolioProjectScore& p) {
  j = Json::object();
  j["name"] = p.name;
  j["path"] = p.path;
  j["score"] = p.score;
  j["tier"] = p.tier;
  j["tier_id"] = p.tier_id;
  j["primary_tool"] = p.primary_tool ? Json(std::string(tool_name(*p.primary_tool))) : Json(nullptr);
}

void to_json(Json& j, const PortfolioTierCount& t) {
  j = Json::object();
  j["tier"] = t.tier;
  j["tier_id"] = t.tier_id;
  j["count"] = t.count;
}

void to_json(Json& j, const PortfolioSkippedProject& p) {
  j = Json::object();
  j["name"] = p.name;
  j["path"] = p.path;
  j["reason"] = p.reason;
}

void to_json(Json& j, const PortfolioAudit& a) {
  j = Json::object();
  j["score"] = a.score;
  j["median"] = a.median;
  j["tier"] = a.tier;
  j["tier_id"] = a.tier_id;
  j["generated_at"] = a.generated_at;
  j["project_count"] = a.project_count;
  j["audited_count"] = a.audited_count;
  j["best"] = a.best ? Json(*a.best) : Json(nullptr);
  j["weakest_capability"] = optional_json(a.weakest_capability);
  j["tier_distribution"] = a.tier_distribution;
  j["projects"] = a.projects;
  j["not_audited"] = a.not_audited;
}

PortfolioAudit audit_portfolio(AppState& state) {
  // list_portfolio_projects holds the lock for its query only; the folders are read after.
  const std::vector<projects::PortfolioProject> rows = projects::list_portfolio_projects(state);
  // Each project's reading is mostly waiting on git and the disk, so a few run at once.
  constexpr size_t kAuditThreads = 8;
  PortfolioAuditRun run =
      audit_projects(rows, {.home = state.env().home}, kAuditThreads, {state.env().home, state.app_data_dir});
  PortfolioAudit audit = summarize_portfolio(run.audited, static_cast<int64_t>(rows.size()));
  audit.not_audited = std::move(run.not_audited);
  return audit;
}

}  // namespace dm::health
