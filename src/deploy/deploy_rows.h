// Row functions over registered projects, their skill assignments and the deployment history.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "deploy/records.h"
#include "library/records.h"

namespace dm::deploy {

// Registered projects.
Project get_project_with_skills(db::Connection& c, std::string_view project_id);
std::vector<Project> list_projects_with_skills(db::Connection& c);
std::vector<std::pair<Project, bool>> list_projects_for_skill(db::Connection& c, std::string_view skill_id);
// The id of the project registered at `path`: none when there is none; a broken database throws.
std::optional<std::string> find_project_id_by_path(db::Connection& c, std::string_view path);

// The skills assigned to the project `project_id` (to any project when it is none), read in one
// statement with only what a deploy compiles and logs: id, name, description, version, the four
// lists, author, license and body. The other members stay empty. A row that cannot be read is
// left out, so the caller reads that skill alone and reports its own failure.
std::vector<library::Skill> list_assigned_skills_for_deploy(db::Connection& c,
                                                            std::optional<std::string_view> project_id);

// Deployment history.
struct DeploymentLogEntry {
  std::string_view skill_id{};
  std::string_view skill_name{};
  std::string_view project_path{};
  std::string_view project_name{};
  std::string_view platform{};
  std::string_view version{};
  std::string_view action{};  // "deploy", "copy" or "update"
  // For a deploy that found its file's bytes in place but its time moved: that time.
  std::optional<std::string_view> file_modified_at{};
};
void insert_deployment_log(db::Connection& c, const DeploymentLogEntry& entry);
// The history row of a deploy that happened: one that cannot be written is logged as a warning,
// since the file is already in place.
void log_deployment(db::Connection& c, const DeploymentLogEntry& entry);
// The same for `skill` deployed into the registered `project`.
void log_deployment(db::Connection& c, const library::Skill& skill, const Project& project, std::string_view action,
                    std::optional<std::string_view> file_modified_at = std::nullopt);
std::vector<DeploymentRow> list_deployments_for_project_path(db::Connection& c, std::string_view project_path);
// The time of the newest deployment, update or copy logged for the folder (as stored) and the
// platform: what the deploy drift view compares a file's time with.
std::optional<std::string> last_deployed_at(db::Connection& c, std::string_view project_path,
                                            std::string_view platform);
// Whether a deployment logged for the folder (as stored) and the platform vouched for a file at
// exactly this modification time.
bool deployment_vouched_for(db::Connection& c, std::string_view project_path, std::string_view platform,
                            std::string_view file_modified_at);

}  // namespace dm::deploy
