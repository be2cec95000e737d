// The readiness score of one project folder: detection reads the folder (and its last commit
// subjects) into signals; scoring turns them into seven capability scores, sorted
// opportunities, a tier, a headline and the points to the next tier. Neither writes anything.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "health/severity.h"
#include "util/git.h"
#include "util/json.h"
#include "util/project_files.h"

namespace dm::health {

// The assistants a context file or marker belongs to, in sorting order.
enum class ContextTool { Claude, Cursor, Windsurf, Copilot, Codex, Gemini, Aider };
std::string_view tool_name(ContextTool tool);

struct ContextFileSignal {
  std::string path;  // relative to the project folder
  uint64_t size_bytes = 0;
  uint32_t substance_chars = 0;
  bool has_build_test = false;
  bool has_architecture = false;
  bool has_conventions = false;
  ContextTool tool = ContextTool::Claude;
};

struct ProjectSignals {
  std::vector<ContextTool> tools_detected;
  std::vector<ContextFileSignal> context_files;
  std::optional<float> commit_ratio;
  uint32_t skill_count = 0;
  uint32_t agent_count = 0;
  uint32_t mcp_server_count = 0;
  uint32_t context_tool_count = 0;
  bool has_hooks = false;
  bool has_precommit = false;
  bool has_ci = false;
  bool has_tests = false;
  bool has_lint_format = false;
  bool gitignore_covers = false;
  bool secrets_unignored = false;
  bool has_agents_md = false;
  bool has_oversized_context = false;
};

struct CapabilityScore {
  std::string id;
  std::string label;
  uint32_t earned = 0;
  uint32_t max = 0;
  std::string detail;
};

struct Opportunity {
  std::string rule_id;
  std::string title;
  uint32_t points = 0;
  std::string capability;
  CheckSeverity severity = CheckSeverity::Info;
  std::string explanation;
};

struct ReadinessTier {
  std::string_view id;
  std::string_view label;
};
// The tier of a total score: elite 85+, advanced 70-84, practitioner 50-69, apprentice 25-49,
// getting_started below 25.
ReadinessTier readiness_tier(uint32_t score);

struct ReadinessScore {
  std::string tier;
  std::string tier_id;
  std::string headline;
  std::vector<CapabilityScore> capabilities;
  std::vector<Opportunity> opportunities;
  std::vector<std::string> strengths;
  std::vector<ContextTool> tools_detected;
  uint32_t score = 0;
  uint32_t points_to_next_tier = 0;
  std::optional<ContextTool> primary_tool;
};

// The last `count` commit subjects as git prints them ("log --oneline -N --format=%s", invalid
// UTF-8 replaced); none when R/.git does not exist (looked at through the door: a link that
// leads out of the project does not count), git cannot be started, or the runner stopped it
// (its time limit, output bound or memory ceiling; the cause is logged). git itself runs in the
// folder that was opened. `git.home` is the folder git reads the user's own settings from (the
// environment's home); none reads only the repository's.
std::optional<std::string> recent_commit_subjects(const ProjectFolder& project, int count, const GitOptions& git = {});

// Never fails: what cannot be read counts as absent. Every file is looked at and read through
// the door (links inside the project followed, a link that leads out counts as absent, regular
// files only). Reads the last subjects when R/.git exists.
ProjectSignals detect_project_signals(const ProjectFolder& project, const GitOptions& git = {});
// The same, with the last ten subjects already read (recent_commit_subjects(dir, 10)).
ProjectSignals detect_project_signals(const ProjectFolder& project,
                                      const std::optional<std::string>& last_ten_subjects);

// The same for a folder given by path whose place is judged already: opened through the door
// where it resolves (open_folder_as_given); a folder that cannot be opened has no history and
// no signals.
std::optional<std::string> recent_commit_subjects(const std::filesystem::path& project_dir, int count,
                                                  const GitOptions& git = {});
ProjectSignals detect_project_signals(const std::filesystem::path& project_dir, const GitOptions& git = {});
ProjectSignals detect_project_signals(const std::filesystem::path& project_dir,
                                      const std::optional<std::string>& last_ten_subjects);

ReadinessScore score_project_readiness(const ProjectSignals& signals);

void to_json(Json& j, const ContextTool& t);
void to_json(Json& j, const CapabilityScore& c);
void to_json(Json& j, const Opportunity& o);
void to_json(Json& j, const ReadinessScore& r);

}  // namespace dm::health
