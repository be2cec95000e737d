#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "context/context_files.h"
#include "deploy/artifacts.h"
#include "deploy/deploy.h"
#include "deploy/library_stats.h"
#include "deploy/records.h"
#include "drift/records.h"
#include "git/changelog.h"
#include "git/commit.h"
#include "github/checks.h"
#include "github/coords.h"
#include "github/import.h"
#include "github/pending.h"
#include "github/pending_rows.h"
#include "health/checklist.h"
#include "health/context_audit.h"
#include "health/fix_planner.h"
#include "health/health_checks.h"
#include "health/portfolio_audit.h"
#include "health/readiness.h"
#include "health/system_audit.h"
#include "library/library_files.h"
#include "library/lint.h"
#include "library/records.h"
#include "library/security_scan.h"
#include "library/trigger_probe.h"
#include "library/versions.h"
#include "lift/boilerplate.h"
#include "lift/bootstrap.h"
#include "lift/lift.h"
#include "projects/library_sync.h"
#include "projects/portfolio.h"
#include "projects/records.h"
#include "projects/scanner.h"
#include "sessions/records.h"
#include "settings/config.h"
#include "settings/providers.h"

// One default record of each type the interface reads, as the core's own to_json writes it. The
// interface's copy (ui/src/ipc/record-samples.ts) is type-checked against its declared types by a
// Vitest test, so a field renamed on either side fails there.
namespace dm {
namespace {

using namespace dm::health;
using namespace dm::sessions;

// A default record, with `fill` setting the text fields whose values are one of a fixed set (a
// default empty text would not be one of them).
template <class T>
void add(Json& out, const char* name, void (*fill)(T&) = nullptr) {
  T record{};
  if (fill) fill(record);
  out[name] = record;
}

Json record_samples() {
  Json out = Json::object();
  add<AiContextArtifactAudit>(out, "AiContextArtifactAudit");
  add<AiContextAudit>(out, "AiContextAudit");
  add<AiContextIssue>(out, "AiContextIssue");
  add<AiContextProviderAudit>(out, "AiContextProviderAudit", [](auto& v) { v.status = "ready"; });
  add<AiContextRecommendation>(out, "AiContextRecommendation");
  add<settings::AppConfigView>(out, "AppConfigView");
  add<github::ApplyUpdateReport>(out, "ApplyUpdateReport");
  add<ArtifactContent>(out, "ArtifactContent");
  add<lift::ArtifactRewrite>(out, "ArtifactRewrite");
  add<lift::BoilerplateResult>(out, "BoilerplateResult");
  add<lift::BoilerplateVariable>(out, "BoilerplateVariable");
  add<lift::BootstrapResult>(out, "BootstrapResult");
  add<CapabilityScore>(out, "CapabilityScore");
  add<git::Changelog>(out, "Changelog");
  add<git::ChangelogEntry>(out, "ChangelogEntry");
  add<git::ChangelogGroup>(out, "ChangelogGroup");
  add<github::CheckSweepReport>(out, "CheckSweepReport");
  add<ChecklistItem>(out, "ChecklistItem", [](auto& v) { v.status = "open"; });
  add<ChecklistSnapshot>(out, "ChecklistSnapshot");
  add<deploy::CollectBatchResult>(out, "CollectBatchResult");
  add<deploy::CollectFailure>(out, "CollectFailure");
  add<git::CommitNode>(out, "CommitNode");
  add<deploy::CompilePreview>(out, "CompilePreview");
  add<lift::ContentDrift>(out, "ContentDrift");
  add<deploy::DeployDriftItem>(out, "DeployDriftItem", [](auto& v) { v.status = "never_deployed"; });
  add<deploy::DeployResult>(out, "DeployResult");
  add<deploy::DeployToPathResult>(out, "DeployToPathResult");
  add<github::DeployedProject>(out, "DeployedProject");
  add<deploy::DeploymentRecord>(out, "DeploymentRecord");
  add<deploy::DeploymentSummary>(out, "DeploymentSummary");
  add<projects::DetectedArtifact>(out, "DetectedArtifact");
  add<projects::DetectedProvider>(out, "DetectedProvider");
  add<github::DetectedSkill>(out, "DetectedSkill");
  add<library::DiffHunk>(out, "DiffHunk");
  add<library::DiffResult>(out, "DiffResult");
  add<DiscoveredProject>(out, "DiscoveredProject");
  add<drift::DriftCheckReport>(out, "DriftCheckReport", [](auto& v) {
    v.events.emplace_back();
    v.unchecked.emplace_back();
  });
  add<lift::DriftComparison>(out, "DriftComparison");
  add<drift::DriftDiff>(out, "DriftDiff");
  add<drift::DriftEvent>(out, "DriftEvent");
  add<drift::DriftSummary>(out, "DriftSummary");
  add<projects::FieldDiff>(out, "FieldDiff");
  add<FileChange>(out, "FileChange", [](auto& v) { v.action = "create"; });
  add<FixPreview>(out, "FixPreview");
  add<github::GitHubCoords>(out, "GitHubCoords");
  add<HealthReport>(out, "HealthReport");
  add<HealthSuggestion>(out, "HealthSuggestion");
  add<HowToFix>(out, "HowToFix");
  add<projects::InventoryItem>(out, "InventoryItem");
  add<projects::LibraryConflict>(out, "LibraryConflict");
  add<deploy::LibraryStats>(out, "LibraryStats");
  add<projects::LibrarySyncResult>(out, "LibrarySyncResult");
  add<lift::LiftPlan>(out, "LiftPlan");
  add<lift::LiftResult>(out, "LiftResult");
  add<lift::LiftTarget>(out, "LiftTarget");
  add<library::LintResult>(out, "LintResult", [](auto& v) { v.level = "warning"; });
  add<projects::LlmRootScanResult>(out, "LlmRootScanResult");
  add<lift::MissingArtifact>(out, "MissingArtifact");
  add<Opportunity>(out, "Opportunity");
  add<OverlapPrompt>(out, "OverlapPrompt");
  add<github::PendingUpdate>(out, "PendingUpdate");
  add<PortfolioAudit>(out, "PortfolioAudit");
  add<projects::PortfolioEntry>(out, "PortfolioProject");
  add<PortfolioProjectScore>(out, "PortfolioProjectScore");
  add<deploy::Project>(out, "Project");
  add<ProjectDailyActivity>(out, "ProjectDailyActivity");
  add<ProjectPromptRow>(out, "ProjectPromptRow");
  add<projects::ProjectScanResult>(out, "ProjectScanResult");
  add<ProjectSessionsSummary>(out, "ProjectSessionsSummary");
  add<deploy::ProjectSkill>(out, "ProjectSkill");
  add<deploy::ProjectStatus>(out, "ProjectStatus");
  add<PromptCluster>(out, "PromptCluster");
  add<ProviderCheck>(out, "ProviderCheck");
  add<ProviderCompatibility>(out, "ProviderCompatibility", [](auto& v) { v.status = "partial"; });
  add<ProviderCount>(out, "ProviderCount");
  add<settings::ProviderSpec>(out, "ProviderSpec");
  add<lift::ReferenceFinding>(out, "ReferenceFinding", [](auto& v) { v.kind = "path"; });
  add<ResolvedCheck>(out, "ResolvedCheck");
  add<RuleActivation>(out, "RuleActivation");
  add<library::SecurityFinding>(out, "SecurityFinding", [](auto& v) { v.severity = "critical"; });
  add<library::SecurityScanResult>(out, "SecurityScanResult", [](auto& v) { v.risk_level = "safe"; });
  add<SessionDriftHint>(out, "SessionDriftHint", [](auto& v) { v.kind = "edited_since_last_run"; });
  add<SessionIngestProgress>(out, "SessionIngestProgress");
  add<SessionIngestReport>(out, "SessionIngestReport");
  add<SessionSkillRecommendation>(out, "SessionSkillRecommendation");
  add<library::Skill>(out, "Skill");
  add<deploy::SkillDeploymentMap>(out, "SkillDeploymentMap");
  add<library::SkillMeta>(out, "SkillMeta");
  add<SkillUsageProject>(out, "SkillUsageProject");
  add<SkillUsageStat>(out, "SkillUsageStat");
  add<lift::StackPreset>(out, "StackPreset");
  add<deploy::SyncReport>(out, "SyncReport");
  add<SystemAudit>(out, "SystemAudit");
  add<SystemAuditAggregate>(out, "SystemAuditAggregate");
  add<SystemAuditDimension>(out, "SystemAuditDimension");
  add<SystemAuditProvider>(out, "SystemAuditProvider");
  add<projects::TodoItem>(out, "TodoItem");
  add<projects::TodoStats>(out, "TodoStats");
  add<library::TriggerVerdict>(out, "TriggerTestResult");
  add<github::UpdatePreview>(out, "UpdatePreview");
  add<projects::PortfolioProject>(out, "V2Project");
  add<library::VersionEntry>(out, "VersionEntry");
  return out;
}

std::string samples_file_text() {
  return "// Written by the native test CommandTable.TheInterfacesRecordSamplesAreCurrent from the core's\n"
         "// own records; a Vitest test type-checks it against the interface's types. Do not edit.\n"
         "import type { RecordSamples } from './recordSamples';\n\n"
         "export const recordSamples = " +
         record_samples().dump(2) + " satisfies RecordSamples;\n";
}

TEST(CommandTable, TheInterfacesRecordSamplesAreCurrent) {
  // Rewrites ui/src/ipc/record-samples.ts when a record changed, and fails so the new copy is
  // committed; the interface's type check then shows which declared type no longer matches.
  const std::string path = std::string(DUNMARROW_SOURCE_DIR) + "/ui/src/ipc/record-samples.ts";
  std::stringstream current;
  current << std::ifstream(path).rdbuf();
  const std::string expected = samples_file_text();
  if (current.str() == expected) return;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << expected;
  ADD_FAILURE() << path << " was out of date and has been rewritten; commit it";
}

}  // namespace
}  // namespace dm
