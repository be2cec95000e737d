// Registered deployment projects and deployment: the project commands, the one routine that
// writes a compiled skill into a project folder (shared with the artifact commands, the
// boilerplates and applied updates), the deploy commands with their logs, and the read-only
// views of the deployment history.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "db/connection.h"
#include "deploy/compiler.h"
#include "deploy/deploy_tree.h"
#include "deploy/records.h"
#include "library/records.h"
#include "util/errors.h"
#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::deploy {

// ---- Writing one compiled skill into a folder ----

struct DeployedFile {
  std::filesystem::path target;
  CompiledArtifact compiled;
  WrittenFile landed;    // where the bytes went (through a link inside, its target); empty when unchanged
  bool changed = false;  // the file's bytes were written (not already in place)
  std::string written;   // those bytes, when changed: the compiled text, or the shared file merged
};

// Compiles `skill` for `platform` and writes it below the platform's deployment folder in
// `project_dir`, merging a marked block into the shared instruction file for the platforms
// that use one. The target must stay inside `project_dir` (links included) before anything is
// created. Only a missing shared file counts as empty: any other read failure (a folder, a
// FIFO, invalid UTF-8, a link leading out of the project) fails and leaves the file as it was.
// An existing file keeps its permission bits; a file that already holds the compiled bytes
// is left untouched. With a rule, the folder that was opened must pass it (CommandError with
// the refusal text otherwise). `look`, when given, looks at the file the write replaces right
// before the rename. Throws CompileError, PathGuardError (the `safe_join` texts) or
// DeployFileError.
DeployedFile write_skill_into_folder(const std::filesystem::path& project_dir, const library::Skill& skill,
                                     std::string_view platform, const ProjectFolderRule* rule = nullptr,
                                     const ReplaceLook* look = nullptr);
// The same into a folder the caller opened through the door (shown as `project_dir`).
DeployedFile write_skill_into_folder(const std::filesystem::path& project_dir, ProjectFolder folder,
                                     const library::Skill& skill, std::string_view platform,
                                     const ReplaceLook* look = nullptr);

// ---- Registered projects ----

struct ProjectStatus {
  std::string project_id;
  std::string project_name;
  std::vector<std::string> synced_skills;
  std::vector<std::string> diverged_skills;
  std::vector<std::string> missing_skills;
};

struct DeployResult {
  std::string skill_id;
  std::string project_id;
  bool success = false;
  std::string message;
};

struct SyncReport {
  uint64_t total_synced = 0;
  uint64_t total_failed = 0;
  std::vector<DeployResult> results;
};

void to_json(Json& j, const ProjectStatus& v);
void to_json(Json& j, const DeployResult& v);
void to_json(Json& j, const SyncReport& v);

// The text of a project path that cannot be registered (relative, or the file-system root).
std::string refused_project_path_text(std::string_view path);

// Throws CommandError "Refused to use {} as a project folder: {}" when the folder may not be
// a project (project_root_refusal with the state's home and data folder). Every write into a
// registered folder checks it, so a row stored before the rule opens nothing.
void refuse_unusable_project_folder(const AppState& state, std::string_view path);

// The rule a registered project folder is judged by when a writer opens it.
ProjectFolderRule project_folder_rule(const AppState& state);

Project add_project(AppState& state, const std::string& name, const std::string& path, const std::string& platform);
void remove_project(AppState& state, const std::string& id);
std::vector<Project> list_projects(AppState& state);
ProjectStatus get_project_status(AppState& state, const std::string& id);
DeployResult deploy_skill(AppState& state, const std::string& skill_id, const std::string& project_id);
std::vector<DeployResult> deploy_all(AppState& state, const std::string& project_id);
SyncReport sync_all_projects(AppState& state);

// Deploys one skill into one registered project: reads the rows under the database lock,
// writes the file without it, then logs the success in sync_log and deployment_log and
// records the assignment with the deployed version in one transaction. Must be called without
// the lock. Throws (CommandError, DbError) with the failing step's text.
DeployResult deploy_skill_to_project(AppState& state, std::string_view skill_id, std::string_view project_id);
void insert_sync_log(db::Connection& c, std::string_view project_id, std::string_view skill_id, bool success,
                     std::string_view message);

// Inserts the assignment of a skill to a project, or moves an existing one to `version`
// (its pinned flag kept).
void record_assignment(db::Connection& c, std::string_view project_id, std::string_view skill_id,
                       std::string_view version);

// The registered project whose stored path equals `path` exactly; throws CommandError
// "project not found for path {}: {}".
std::string project_id_by_path(AppState& state, std::string_view path);

// ---- Deployment history and maps ----

struct DeploymentRecord {
  std::string project_path;
  std::string project_name;
  std::string platform;
  std::string version;
  std::string action;
  std::string created_at;
  std::string id;
};

struct SkillDeploymentMap {
  std::string skill_id;
  std::string skill_name;
  std::vector<DeploymentRecord> deployments;
  std::vector<std::string> active_projects;
};

struct DeploymentSummary {
  std::string skill_id;
  int64_t project_count = 0;
  std::optional<std::string> latest_version;
  std::optional<std::string> latest_deployed_at;
};

struct DeployDriftItem {
  std::string provider;
  std::string artifact_type;
  std::string path;
  std::string modified_at;
  std::optional<std::string> last_deployed_at;
  std::string status;
};

void to_json(Json& j, const DeploymentRecord& v);
void to_json(Json& j, const SkillDeploymentMap& v);
void to_json(Json& j, const DeploymentSummary& v);
void to_json(Json& j, const DeployDriftItem& v);

// Whether a deployment_log action leaves the skill deployed in that project.
bool is_deployed_action(std::string_view action);

SkillDeploymentMap get_skill_deployment_map(AppState& state, const std::string& skill_id);
std::vector<DeploymentRecord> get_project_deployment_history(AppState& state, const std::string& project_path);
std::vector<DeploymentSummary> list_deployment_summaries(AppState& state);
// The folder passes the path guard; its context files are compared with the last deployment
// or copy for their provider.
std::vector<DeployDriftItem> get_deploy_drift(AppState& state, const AppHandle& app, const std::string& project_path);

void register_deploy_commands(CommandTable& table);

}  // namespace dm::deploy
