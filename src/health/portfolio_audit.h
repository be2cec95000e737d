// The portfolio audit: every portfolio project whose folder exists is scored for readiness,
// and the scores are summed up (mean, median, best, weakest capability, tier spread). The
// database lock is held for the one query only; detection and git run without it. A cloned
// project is anyone's repository, so the audit as a whole is bounded: its git children share
// one memory budget and the audit one time budget, and projects its time did not reach are
// reported as not audited, with the reason.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "health/readiness.h"
#include "projects/records.h"
#include "util/json.h"
#include "util/project_files.h"

namespace dm {
struct AppState;
}

namespace dm::health {

struct PortfolioProjectScore {
  std::string name;
  std::string path;
  uint32_t score = 0;
  std::string tier;
  std::string tier_id;
  std::optional<ContextTool> primary_tool;
};

struct PortfolioTierCount {
  std::string tier;
  std::string tier_id;
  int64_t count = 0;
};

// A project the audit did not score though its folder may exist, and why.
struct PortfolioSkippedProject {
  std::string name;
  std::string path;
  std::string reason;
};

struct PortfolioAudit {
  uint32_t score = 0;
  uint32_t median = 0;
  std::string tier;
  std::string tier_id;
  std::string generated_at;
  int64_t project_count = 0;
  int64_t audited_count = 0;
  std::optional<PortfolioProjectScore> best;
  std::optional<std::string> weakest_capability;
  std::vector<PortfolioTierCount> tier_distribution;
  std::vector<PortfolioProjectScore> projects;
  std::vector<PortfolioSkippedProject> not_audited;  // in portfolio order
};

// One audited project: its name, path and readiness.
struct AuditedProject {
  std::string name;
  std::string path;
  ReadinessScore readiness;
};

// What the audit may spend as a whole. `git_memory` is the most the address-space ceilings of
// its git children running at once add up to: each first runs under `git_first_share` (eight at
// once), and one that runs out of memory there runs again under the runner's 2 GiB (two at a
// time). `time` ends the audit: a git still running is stopped, and the projects not done by then
// are not audited. `git_time_limit` bounds each git run (it reads ten commit subjects).
struct PortfolioAuditBudget {
  std::chrono::milliseconds time{30000};
  std::size_t git_memory = std::size_t{4} << 30;
  std::size_t git_first_share = std::size_t{512} << 20;
  std::chrono::milliseconds git_time_limit{10000};
};

struct PortfolioAuditRun {
  std::vector<AuditedProject> audited;               // in portfolio order
  std::vector<PortfolioSkippedProject> not_audited;  // in portfolio order
};

// Scores every project whose folder is an absolute path to an existing folder the project-folder
// rule accepts (the application passes its home and data folder), in portfolio order. The
// folders (read through the door, and their git histories, each git run with `git`, its time limit lowered
// to the budget's `git_time_limit`) are read on up to `threads` threads at once; within the
// budget the result is the same for any number. A project not finished when the budget's time
// is over is not audited (reason: "the audit reached its time limit of 30 s").
PortfolioAuditRun audit_projects(const std::vector<projects::PortfolioProject>& rows, const GitOptions& git,
                                 size_t threads, const ProjectFolderRule& rule = {},
                                 const PortfolioAuditBudget& budget = {});

// The aggregate over audited projects in portfolio order; `project_count` counts them all.
PortfolioAudit summarize_portfolio(const std::vector<AuditedProject>& audited, int64_t project_count);

void to_json(Json& j, const PortfolioProjectScore& p);
void to_json(Json& j, const PortfolioTierCount& t);
void to_json(Json& j, const PortfolioSkippedProject& p);
void to_json(Json& j, const PortfolioAudit& a);

PortfolioAudit audit_portfolio(AppState& state);
}  // namespace dm::health
