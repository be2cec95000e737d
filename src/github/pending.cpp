/*
 * Serves the pending-update commands: listing rows, building a preview that puts the stored
 * upstream text beside the library's current text, applying an update and dismissing one.
 * apply_update works in two phases. Under the database lock it can take the upstream text into the
 * library in one transaction, and it picks the target projects. It then releases the lock and
 * rewrites each project's files, relocking only to log each deployment. A failure in one project
 * is recorded as a skip with its message and does not stop the others; dismissing deletes only the
 * pending row and leaves the library text as it is.
 */
#include "github/pending.h"

#include <fmt/format.h>

#include <algorithm>

#include "deploy/deploy.h"
#include "deploy/deploy_rows.h"
#include "library/skill_rows.h"
#include "util/errors.h"
#include "util/frontmatter.h"
#include "util/path_guard.h"
#include "util/time.h"

namespace dm::github {
namespace {

// The library takes the upstream text: a backup version of the current text, the new text and
// body, a snapshot version, and the coordinates moved to the upstream version -- all or none.
std::string take_upstream_into_library(db::Connection& c, const library::Skill& skill, const PendingUpdate& pending) {
  db::Transaction tx(c);
  // The backup is inserted before the UPDATE so that it captures the text being replaced; its id
  // is what apply_update returns as backup_version_id.
  const std::string backup_id = library::insert_version_with_source(c, skill.id, skill.version, skill.raw_content,
                                                                    "pre-update backup", "pre_update_backup");
  // The body is the upstream text with its frontmatter stripped, so raw_content and body describe
  // the same version.
  c.prepare("UPDATE skills SET raw_content = ?1, body = ?2, updated_at = ?3 WHERE id = ?4")
      .bind_all(pending.upstream_raw_content, strip_frontmatter(pending.upstream_raw_content), now_rfc3339(), skill.id)
      .execute();
  // Labels the snapshot with the sha's first seven characters, so a sha beginning "abc1234" gives
  // "upstream sync (abc1234)"; substr keeps the whole string when it is shorter.
  const std::string short_sha = pending.upstream_blob_sha.substr(0, 7);
  // Both inserted versions carry the record's current version number; the snapshot keeps the
  // upstream text in the history.
  library::insert_version_with_source(c, skill.id, skill.version, pending.upstream_raw_content,
                                      fmt::format("upstream sync ({})", short_sha), "github_snapshot");
  // The coordinates take the new blob sha and the upstream text as their imported form, so later
  // checks start from this version.
  GitHubCoords coords = pending.coords;
  coords.blob_sha = pending.upstream_blob_sha;
  coords.imported_raw_content = pending.upstream_raw_content;
  set_github_coords(c, skill.id, coords);
  // Deleting the row in the same transaction means an applied update stops appearing in the
  // pending list.
  delete_pending_update(c, skill.id);
  tx.commit();
  return backup_id;
}

// Writes the record's library text into one registered project (without the database lock) and
// logs it (under it). Throws with the failing step's text.
void redeploy(AppState& state, const library::Skill& skill, const deploy::Project& project) {
  // Runs before any file is written; if it throws, nothing is logged for this project.
  deploy::refuse_unusable_project_folder(state, project.path);
  try {
    const deploy::ProjectFolderRule rule = deploy::project_folder_rule(state);
    deploy::write_skill_into_folder(std::filesystem::path(project.path), skill, project.platform, &rule);
  } catch (const deploy::DeployFileError& e) {
    // A missing platform root is reported as an unsupported platform; every other deploy error
    // propagates unchanged.
    if (e.step() == deploy::DeployStep::NoRoot)
      throw CommandError(fmt::format("Unsupported platform: {}", project.platform));
    throw;
  }
  // The lock is taken only after the files are written, so file I/O never holds the database.
  auto c = state.lock_db();
  deploy::insert_sync_log(*c, project.id, skill.id, true, "deployed via update");
  deploy::log_deployment(*c, skill, project, "update");
}

}  // namespace

void to_json(Json& j, const DeployedProject& v) {
  j = Json::object();
  j["project_id"] = v.project_id;
  j["project_name"] = v.project_name;
  j["project_path"] = v.project_path;
  j["pinned"] = v.pinned;
}

void to_json(Json& j, const UpdatePreview& v) {
  j = Json::object();
  j["skill_id"] = v.skill_id;
  j["skill_name"] = v.skill_name;
  j["current_raw_content"] = v.current_raw_content;
  j["upstream_raw_content"] = v.upstream_raw_content;
  j["user_diverged"] = v.user_diverged;
  j["deployed_to_projects"] = v.deployed_to_projects;
}

void to_json(Json& j, const SkippedProject& v) {
  j = Json::object();
  j["project_id"] = v.project_id;
  j["reason"] = v.reason;
}

void to_json(Json& j, const ApplyUpdateReport& v) {
  j = Json::object();
  j["skill_id"] = v.skill_id;
  j["inventory_updated"] = v.inventory_updated;
  j["projects_updated"] = v.projects_updated;
  j["projects_skipped"] = v.projects_skipped;
  // When the library was not updated there is no backup id, and it serializes as JSON null rather
  // than being left out.
  j["backup_version_id"] = v.backup_version_id ? Json(*v.backup_version_id) : Json(nullptr);
}

std::vector<PendingUpdate> list_pending_updates(AppState& state) {
  auto c = state.lock_db();
  return list_pending_update_rows(*c);
}

UpdatePreview get_update_preview(AppState& state, const std::string& skill_id) {
  auto c = state.lock_db();
  const auto pending = get_pending_update(*c, skill_id);
  // This check also covers records without coordinates, because get_pending_update returns none
  // for them.
  if (!pending) throw CommandError("no pending update for this skill");
  const library::Skill skill = library::get_skill_by_id(*c, skill_id);
  UpdatePreview preview;
  preview.skill_id = skill.id;
  preview.skill_name = pending->skill_name;
  preview.current_raw_content = skill.raw_content;
  preview.upstream_raw_content = pending->upstream_raw_content;
  preview.user_diverged = pending->user_diverged;
  // Each deployed project is listed with its pinned flag, so the interface can show which ones
  // apply_update skips unless include_pinned is set.
  for (const auto& [project, pinned] : deploy::list_projects_for_skill(*c, skill_id))
    preview.deployed_to_projects.push_back({project.id, project.name, project.path, pinned});
  return preview;
}

ApplyUpdateReport apply_update(AppState& state, const std::string& skill_id, bool update_inventory,
                               const std::vector<std::string>& project_ids, bool include_pinned) {
  ApplyUpdateReport report;
  report.skill_id = skill_id;
  // The library takes the update and the projects to write are chosen under the lock; the files
  // are written without it, each with the record as it stood once the update was taken.
  library::Skill skill;
  std::vector<deploy::Project> targets;
  {
    auto c = state.lock_db();
    const auto pending = get_pending_update(*c, skill_id);
    if (!pending) throw CommandError("no pending update");
    skill = library::get_skill_by_id(*c, skill_id);
    // With update_inventory false the projects receive the record's current library text, not the
    // upstream text, and backup_version_id stays empty.
    if (update_inventory) {
      report.backup_version_id = take_upstream_into_library(*c, skill, *pending);
      report.inventory_updated = true;
      // Reloaded so that the projects are written with the new raw_content, not the copy read
      // before the transaction.
      skill = library::get_skill_by_id(*c, skill_id);
    }
    for (auto& [project, pinned] : deploy::list_projects_for_skill(*c, skill_id)) {
      // A project is considered only when the record is deployed to it and its id is in
      // project_ids; listed ids that are not deployed are ignored and do not appear in the report.
      if (std::find(project_ids.begin(), project_ids.end(), project.id) == project_ids.end()) continue;
      if (pinned && !include_pinned) {
        report.projects_skipped.push_back({project.id, "pinned"});
        continue;
      }
      targets.push_back(std::move(project));
    }
  }
  // Runs after the lock scope has closed; each exception becomes a skip carrying its text, so one
  // report can mix updated and skipped projects.
  for (const deploy::Project& project : targets) {
    try {
      redeploy(state, skill, project);
      report.projects_updated.push_back(project.id);
    } catch (const std::exception& e) {
      report.projects_skipped.push_back({project.id, e.what()});
    }
  }
  return report;
}

void dismiss_update(AppState& state, const std::string& skill_id) {
  auto c = state.lock_db();
  // No existence check is made first, unlike get_update_preview and apply_update.
  delete_pending_update(*c, skill_id);
}

}  // namespace dm::github
