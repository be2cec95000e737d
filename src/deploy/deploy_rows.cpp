/*
 * Reads and writes the rows behind registered projects, their skill assignments and the deployment
 * history, all through a caller's db::Connection. Project rows are mapped by one helper, and their
 * assignments are added with a second query after the project statement is done. Skills for a
 * deploy are read in a single statement, leaving out rows that fail to map. History rows get a
 * fresh uuid and the current time on insert. log_deployment turns a failed insert into a warning,
 * while the other functions let DbError reach the caller.
 */
#include "deploy/deploy_rows.h"

#include <fmt/format.h>

#include "library/skill_rows.h"
#include "util/log.h"
#include "util/time.h"
#include "util/uuid.h"

namespace dm::deploy {
namespace {

// The target that log_deployment's warnings are written under.
constexpr std::string_view kDeployLogTarget = "vellomar_lib::commands::deploy";

// Expects the columns id, name, path, platform, created_at at indexes 0 to 4; every project query
// here selects them in that order, and the join in list_projects_for_skill adds pinned as column
// 5.
Project map_project_row(const db::Statement& row) {
  Project p;
  p.id = row.text(0);
  p.name = row.text(1);
  p.path = row.text(2);
  p.platform = row.text(3);
  p.created_at = library::parse_db_timestamp(row.text(4), "projects.created_at");
  return p;
}

// One ProjectSkill per assignment row, in no set order since the query has no ORDER BY; empty when
// the project has none.
std::vector<ProjectSkill> project_assignments(db::Connection& c, std::string_view project_id) {
  auto stmt = c.prepare("SELECT skill_id, version, pinned FROM project_skills WHERE project_id = ?1");
  stmt.bind(1, project_id);
  std::vector<ProjectSkill> out;
  while (stmt.step()) out.push_back({stmt.text(0), stmt.text(1), stmt.flag(2)});
  return out;
}

// Column indexes must match kColumns in list_assigned_skills_for_deploy; the four list columns go
// through json_list_or_empty, and members not selected stay default.
library::Skill map_deploy_skill_row(const db::Statement& row) {
  library::Skill s;
  s.id = row.text(0);
  s.name = row.text(1);
  s.description = row.text(2);
  s.version = row.text(3);
  s.triggers = library::json_list_or_empty(row.text_view(4));
  s.platforms = library::json_list_or_empty(row.text_view(5));
  s.depends = library::json_list_or_empty(row.text_view(6));
  s.tags = library::json_list_or_empty(row.text_view(7));
  s.author = row.text(8);
  s.license = row.text(9);
  s.body = row.text(10);
  return s;
}

}  // namespace

std::vector<library::Skill> list_assigned_skills_for_deploy(db::Connection& c,
                                                            std::optional<std::string_view> project_id) {
  constexpr std::string_view kColumns =
      "SELECT id, name, description, version, triggers, platforms, depends, tags, author, license, body FROM skills "
      "WHERE ";
  // Each skill is looked up by its id from the assignments' list, never by reading the library.
  auto stmt =
      project_id
          ? c.prepare(fmt::format("{}id IN (SELECT skill_id FROM project_skills WHERE project_id = ?1)", kColumns))
          : c.prepare(fmt::format("{}id IN (SELECT skill_id FROM project_skills)", kColumns));
  // Only the per-project statement has a ?1 to bind.
  if (project_id) stmt.bind(1, *project_id);
  std::vector<library::Skill> out;
  while (stmt.step()) {
    // Only a DbError thrown while mapping drops the row; a failing step still throws to the
    // caller.
    try {
      out.push_back(map_deploy_skill_row(stmt));
    } catch (const DbError&) {
      // Read again alone by the caller, which reports the row's own failure.
    }
  }
  return out;
}

// The project statement lives in its own block, so it is released before project_assignments
// prepares the second query.
Project get_project_with_skills(db::Connection& c, std::string_view project_id) {
  Project p;
  {
    auto stmt = c.prepare("SELECT id, name, path, platform, created_at FROM projects WHERE id = ?1");
    stmt.bind(1, project_id);
    // An unknown id throws DbError::not_found rather than returning an empty project.
    if (!stmt.step()) throw DbError::not_found();
    p = map_project_row(stmt);
  }
  p.skills = project_assignments(c, p.id);
  return p;
}

// The match is on the stored text, so a path written differently finds nothing; with several equal
// rows, the first one stepped wins.
std::optional<std::string> find_project_id_by_path(db::Connection& c, std::string_view path) {
  auto stmt = c.prepare("SELECT id FROM projects WHERE path = ?1");
  stmt.bind(1, path);
  if (!stmt.step()) return std::nullopt;
  return stmt.text(0);
}

// Newest projects first; the assignments are read per project only after the listing statement is
// closed.
std::vector<Project> list_projects_with_skills(db::Connection& c) {
  std::vector<Project> out;
  {
    auto stmt = c.prepare("SELECT id, name, path, platform, created_at FROM projects ORDER BY created_at DESC");
    while (stmt.step()) out.push_back(map_project_row(stmt));
  }
  for (Project& p : out) p.skills = project_assignments(c, p.id);
  return out;
}

// Each pair holds the project and its pinned flag for this skill; a skill assigned nowhere yields
// an empty list.
std::vector<std::pair<Project, bool>> list_projects_for_skill(db::Connection& c, std::string_view skill_id) {
  auto stmt = c.prepare(
      "SELECT p.id, p.name, p.path, p.platform, p.created_at, ps.pinned FROM projects p JOIN project_skills ps ON "
      "ps.project_id = p.id WHERE ps.skill_id = ?1");
  stmt.bind(1, skill_id);
  std::vector<std::pair<Project, bool>> out;
  while (stmt.step()) out.emplace_back(map_project_row(stmt), stmt.flag(5));
  return out;
}

// The id and created_at are made here, not taken from the entry; a DbError propagates.
void insert_deployment_log(db::Connection& c, const DeploymentLogEntry& entry) {
  c.prepare(
       "INSERT INTO deployment_log (id, skill_id, skill_name, project_path, project_name, platform, version, action, "
       "created_at, file_modified_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
      .bind_all(uuid_v4(), entry.skill_id, entry.skill_name, entry.project_path, entry.project_name, entry.platform,
                entry.version, entry.action, now_rfc3339(), entry.file_modified_at)
      .execute();
}

// Only DbError is turned into a warning; any other exception still reaches the caller.
void log_deployment(db::Connection& c, const DeploymentLogEntry& entry) {
  try {
    insert_deployment_log(c, entry);
  } catch (const DbError& e) {
    log::warn(kDeployLogTarget, "deployment log entry for skill {} not written: {}", entry.skill_id, e.what());
  }
}

// The entry's views point into `skill` and `project`, which outlive the insert made within this
// call.
void log_deployment(db::Connection& c, const library::Skill& skill, const Project& project, std::string_view action,
                    std::optional<std::string_view> file_modified_at) {
  log_deployment(c, {.skill_id = skill.id,
                     .skill_name = skill.name,
                     .project_path = project.path,
                     .project_name = project.name,
                     .platform = project.platform,
                     .version = skill.version,
                     .action = action,
                     .file_modified_at = file_modified_at});
}

std::vector<DeploymentRow> list_deployments_for_project_path(db::Connection& c, std::string_view project_path) {
  auto stmt = c.prepare(
      "SELECT skill_id, skill_name, platform, version, action, created_at, file_modified_at FROM deployment_log WHERE "
      "project_path = ?1 ORDER BY created_at DESC");
  stmt.bind(1, project_path);
  std::vector<DeploymentRow> out;
  // file_modified_at is nullable, so it is read as optional; the rows come newest first.
  while (stmt.step()) {
    out.push_back(
        {stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4), stmt.text(5), stmt.optional_text(6)});
  }
  return out;
}

std::optional<std::string> last_deployed_at(db::Connection& c, std::string_view project_path,
                                            std::string_view platform) {
  // Walks the folder's and platform's rows newest first (idx_deployment_log_path_platform_time):
  // the first is nearly always a deployment.
  auto stmt = c.prepare(
      "SELECT created_at FROM deployment_log WHERE project_path = ?1 AND platform = ?2 AND action IN ('deploy', "
      "'update', 'copy') ORDER BY created_at DESC LIMIT 1");
  stmt.bind_all(project_path, platform);
  // No deploy, update or copy row for this folder and platform gives nullopt.
  if (!stmt.step()) return std::nullopt;
  return stmt.text(0);
}

// The time is compared as exact text, so a file time formatted differently from the stored one
// never matches; the action is not checked.
bool deployment_vouched_for(db::Connection& c, std::string_view project_path, std::string_view platform,
                            std::string_view file_modified_at) {
  auto stmt = c.prepare(
      "SELECT 1 FROM deployment_log WHERE project_path = ?1 AND platform = ?2 AND file_modified_at = ?3 LIMIT 1");
  stmt.bind_all(project_path, platform, file_modified_at);
  return stmt.step();
}

}  // namespace dm::deploy
