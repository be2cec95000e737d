// Project health checks: what is missing or risky in one folder's set-up for the assistants,
// each finding with its severity, the assistants it concerns and how it can be fixed, plus the
// folder's readiness score. Reads files and runs git; touches no database.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "health/severity.h"
#include "util/json.h"
#include "util/project_files.h"

namespace dm {
class CommandTable;
}

namespace dm::health {

enum class FixTier { Auto, Guided, Manual };

struct HowToFix {
  std::string summary;
  std::vector<std::string> steps;
  std::string docs_url;
};

struct HealthSuggestion {
  std::string rule_id;
  CheckSeverity severity = CheckSeverity::Info;
  std::string title;
  std::string description;
  std::vector<std::string> affected_providers;
  bool fix_available = false;
  std::optional<std::string> fix_description;
  FixTier fix_tier = FixTier::Manual;
  std::optional<HowToFix> how_to_fix;
};

struct HealthReport {
  std::string project_path;
  uint32_t score = 0;
  uint32_t critical_count = 0;
  uint32_t warning_count = 0;
  uint32_t info_count = 0;
  std::vector<HealthSuggestion> suggestions;
};

// The findings for a project folder opened through the door, in rule order (no score), given
// the output of git's last subjects (at least five; only the first five count). Everything is
// looked at through the door: a link that leads out of the project counts as absent.
std::vector<HealthSuggestion> run_health_rules(const ProjectFolder& project,
                                               const std::optional<std::string>& recent_subjects);

// The whole report: findings, their counts by severity and the readiness score.
// `home` as for recent_commit_subjects.
HealthReport build_health_report(const ProjectFolder& project, std::string project_path_text,
                                 const std::optional<std::filesystem::path>& home = std::nullopt);

// The same for an existing folder given by path whose place is judged already: opened through
// the door where it resolves (open_folder_as_given). Throws ProjectFileError when it cannot be.
std::vector<HealthSuggestion> run_health_rules(const std::filesystem::path& project_dir);
std::vector<HealthSuggestion> run_health_rules(const std::filesystem::path& project_dir,
                                               const std::optional<std::string>& recent_subjects);
HealthReport build_health_report(const std::filesystem::path& project_dir, std::string project_path_text,
                                 const std::optional<std::filesystem::path>& home = std::nullopt);

void to_json(Json& j, const FixTier& t);
void to_json(Json& j, const HowToFix& h);
void to_json(Json& j, const HealthSuggestion& s);
void to_json(Json& j, const HealthReport& r);

HealthReport check_project_health(AppState& state, const std::string& project_path);

void register_health_commands(CommandTable& table);
}  // namespace dm::health
