// The portfolio audit: every portfolio project whose folder exists is scored for readiness,
// and the scores are summed up (mean, median, best, weakest capability, tier spread). The
// database lock is held for the one query only; detection and git run without it.
#pragma once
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
};

// One audited project: its name, path and readiness.
struct AuditedProject {
  std::string name;
  std::string path;
  ReadinessScore readiness;
};

// Scores every project whose folder is an absolute path to an existing folder the project-folder
// rule accepts (the application passes its home and data folder), in portfolio order. The
// folders are read through the door (and their git histories, each git run with `git`) on up to
// `threads` threads at once; the result is the same for any number.
std::vector<AuditedProject> audit_projects(const std::vector<projects::PortfolioProject>& rows, const GitOptions& git,
                                           size_t threads, const ProjectFolderRule& rule = {});

// The aggregate over audited projects in portfolio order; `project_count` counts them all.
PortfolioAudit summarize_portfolio(const std::vector<AuditedProject>& audited, int64_t project_count);

void to_json(Json& j, const PortfolioProjectScore& p);
void to_json(Json& j, const PortfolioTierCount& t);
void to_json(Json& j, const PortfolioAudit& a);

PortfolioAudit audit_portfolio(AppState& state);
}  // namespace dm::health
