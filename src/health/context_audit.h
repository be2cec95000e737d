// Three read-only views of a project folder's AI context: provider compatibility (are the
// files each assistant expects present and well formed), rule activation (how each rule,
// skill or agent file would be loaded), and the context audit that combines them with the
// collected context files and the readiness score.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "health/readiness.h"
#include "health/severity.h"
#include "util/json.h"
#include "util/time.h"

namespace dm::health {

struct ProviderCheck {
  std::string label;
  std::string path;
  bool ok = false;
  CheckSeverity severity = CheckSeverity::Info;
  std::string message;
  std::optional<std::string> fix_rule_id;
};

struct ProviderCompatibility {
  std::string provider;
  std::string display_name;
  std::string status;  // ready, partial or missing
  uint32_t score = 0;
  std::vector<ProviderCheck> checks;
};

struct RuleActivation {
  std::string provider;
  std::string name;
  std::string path;
  std::string activation;
  std::string trigger;
  std::vector<std::string> globs;
  CheckSeverity status = CheckSeverity::Info;
  std::string reason;
};

struct AiContextArtifactAudit {
  std::string provider;
  std::string artifact_type;
  std::string path;
  uint64_t size_bytes = 0;
  std::optional<std::string> modified_at;
  std::string load_mode;
  std::vector<std::string> risk_flags;
};

struct AiContextIssue {
  std::string id;
  CheckSeverity severity = CheckSeverity::Info;
  std::string category;
  std::string title;
  std::string detail;
  std::optional<std::string> provider;
  std::optional<std::string> path;
};

struct AiContextRecommendation {
  std::string title;
  std::string detail;
  std::string action_label;
  std::vector<std::string> related_paths;
};

struct AiContextProviderAudit {
  std::string provider;
  std::string display_name;
  std::string status;
  uint32_t score = 0;
  uint32_t artifact_count = 0;
  uint32_t activation_count = 0;
  std::vector<std::string> missing_checks;
};

struct AiContextAuditSummary {
  uint32_t provider_count = 0, ready_provider_count = 0, artifact_count = 0, activation_count = 0, issue_count = 0,
           critical_count = 0, warning_count = 0;
};

struct AiContextAudit {
  std::string project_path;
  std::string project_name;
  std::string generated_at;
  AiContextAuditSummary summary;
  std::vector<AiContextProviderAudit> providers;
  std::vector<AiContextArtifactAudit> artifacts;
  std::vector<AiContextIssue> issues;
  std::vector<AiContextRecommendation> recommendations;
  ReadinessScore readiness;
};

// A frontmatter field: the first line of the block whose trimmed key equals `field`, its
// value trimmed and unquoted; none when absent or empty.
std::optional<std::string> frontmatter_field(std::string_view text, std::string_view field);
// The "globs" field split at ",", "[" and "]" removed, parts trimmed and unquoted.
std::vector<std::string> frontmatter_globs(std::string_view text);

// Each reads the project folder through the door: a link that stays inside the project is
// followed, one that leads out of it counts as absent, and only regular files are read.
std::vector<ProviderCompatibility> provider_compatibility(const ProjectFolder& project);
std::vector<RuleActivation> rule_activation(const ProjectFolder& project);
// `now` decides which files are stale (modified more than 120 days before it).
// `home` as for recent_commit_subjects.
AiContextAudit context_audit(const ProjectFolder& project, std::string project_path, UtcTime now,
                             const std::optional<std::filesystem::path>& home = std::nullopt);

// The same for an existing folder given by path whose place is judged already: opened through
// the door where it resolves (open_folder_as_given). Throw ProjectFileError when it cannot be.
std::vector<ProviderCompatibility> provider_compatibility(const std::filesystem::path& root);
std::vector<RuleActivation> rule_activation(const std::filesystem::path& root);
AiContextAudit context_audit(const std::filesystem::path& root, std::string project_path, UtcTime now,
                             const std::optional<std::filesystem::path>& home = std::nullopt);

void to_json(Json& j, const ProviderCheck& v);
void to_json(Json& j, const ProviderCompatibility& v);
void to_json(Json& j, const RuleActivation& v);
void to_json(Json& j, const AiContextArtifactAudit& v);
void to_json(Json& j, const AiContextIssue& v);
void to_json(Json& j, const AiContextRecommendation& v);
void to_json(Json& j, const AiContextProviderAudit& v);
void to_json(Json& j, const AiContextAuditSummary& v);
void to_json(Json& j, const AiContextAudit& v);

std::vector<ProviderCompatibility> check_provider_compatibility(AppState& state, const std::string& project_path);
std::vector<RuleActivation> simulate_rule_activation(AppState& state, const std::string& project_path);
AiContextAudit audit_project_context(AppState& state, const std::string& project_path);
}  // namespace dm::health
