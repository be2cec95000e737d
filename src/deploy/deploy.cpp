#include "deploy/deploy.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "app/command_table.h"
#include "app/guarded_paths.h"
#include "context/context_files.h"
#include "deploy/deploy_rows.h"
#include "deploy/library_stats.h"
#include "drift/overwrite_watch.h"
#include "drift/tracked_files.h"
#include "drift/watcher.h"
#include "library/skill_rows.h"
#include "settings/providers.h"
#include "util/files.h"
#include "util/json_writer.h"
#include "util/log.h"
#include "util/path_guard.h"
#include "util/strings.h"
#include "util/time.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace dm::deploy {
namespace fs = std::filesystem;

namespace {

// A compiled skill's file below its platform's folder, checked as a path but not yet placed in
// an opened project folder.
TreeFile plan_file(const std::string& rel_path, std::string_view platform) {
  const auto root = settings::provider_platform_root(platform);
  if (!root) {
    throw DeployFileError(DeployStep::NoRoot, fmt::format("Unsupported deploy platform: {}", platform),
                          std::string(platform), "");
  }
  TreeFile file;
  file.root = *root;
  if (is_plain_relative_path(*root) && is_plain_relative_path(rel_path)) {
    // Already in normal form, so it passes the checks as it stands and is placed by its text.
    file.rel = rel_path;
    const size_t slash = rel_path.rfind('/');
    file.folder = slash == std::string::npos ? *root : fmt::format("{}/{}", *root, rel_path.substr(0, slash));
    file.name = slash == std::string::npos ? rel_path : rel_path.substr(slash + 1);
    return file;
  }
  check_deploy_rel(*root, rel_path);
  file.rel = *normalize_relative_path(rel_path);
  place_tree_file(file);
  return file;
}

DeployResult failed_result(std::string_view skill_id, std::string_view project_id, std::string text) {
  return {std::string(skill_id), std::string(project_id), false, std::move(text)};
}

std::string rfc3339_of(const struct timespec& time) {
  UtcTime t;
  t.seconds = time.tv_sec;
  t.nanos = static_cast<uint32_t>(time.tv_nsec);
  return format_rfc3339(t);
}

std::string strip_legacy(std::string_view provider) {
  constexpr std::string_view suffix = "_legacy";
  if (provider.ends_with(suffix)) provider.remove_suffix(suffix.size());
  return std::string(provider);
}

}  // namespace

// ---- Writing one compiled skill into a folder ----

namespace {

DeployedFile write_skill_into_tree(const DeployTree& tree, const library::Skill& skill, std::string_view platform,
                                   const ReplaceLook* look) {
  DeployedFile out;
  out.compiled = compile_skill(skill, platform);
  std::vector<TreeFile> files{plan_file(out.compiled.rel_path, platform)};
  TreeFile& file = files[0];
  file.tree = &tree;
  file.target = (tree.dir() / file.root / file.rel).native();
  file.pieces.push_back({settings::provider_uses_merge_blocks(platform), platform, skill.id, out.compiled.content});
  file.keep_written = true;
  write_tree_files(files, 1, look);
  if (file.error) std::rethrow_exception(file.error);
  out.target = fs::path(std::move(file.target));
  out.landed = std::move(file.landed);
  out.changed = file.changed;
  out.written = std::move(file.written);
  return out;
}

}  // namespace

DeployedFile write_skill_into_folder(const fs::path& project_dir, const library::Skill& skill,
                                     std::string_view platform, const ProjectFolderRule* rule,
                                     const ReplaceLook* look) {
  const DeployTree tree(project_dir, rule);
  return write_skill_into_tree(tree, skill, platform, look);
}

DeployedFile write_skill_into_folder(const fs::path& project_dir, ProjectFolder folder, const library::Skill& skill,
                                     std::string_view platform, const ReplaceLook* look) {
  const DeployTree tree(project_dir, std::move(folder));
  return write_skill_into_tree(tree, skill, platform, look);
}

// ---- Records ----

void to_json(Json& j, const ProjectStatus& v) {
  j = Json::object();
  j["project_id"] = v.project_id;
  j["project_name"] = v.project_name;
  j["synced_skills"] = v.synced_skills;
  j["diverged_skills"] = v.diverged_skills;
  j["missing_skills"] = v.missing_skills;
}

void to_json(Json& j, const DeployResult& v) {
  j = Json::object();
  j["skill_id"] = v.skill_id;
  j["project_id"] = v.project_id;
  j["success"] = v.success;
  j["message"] = lossy_utf8(v.message);
}

void to_json(Json& j, const SyncReport& v) {
  j = Json::object();
  j["total_synced"] = v.total_synced;
  j["total_failed"] = v.total_failed;
  j["results"] = v.results;
}

void to_json(Json& j, const DeploymentRecord& v) {
  j = Json::object();
  j["project_path"] = v.project_path;
  j["project_name"] = v.project_name;
  j["platform"] = v.platform;
  j["version"] = v.version;
  j["action"] = v.action;
  j["created_at"] = v.created_at;
  j["id"] = v.id;
}

void to_json(Json& j, const SkillDeploymentMap& v) {
  j = Json::object();
  j["skill_id"] = v.skill_id;
  j["skill_name"] = v.skill_name;
  j["deployments"] = v.deployments;
  j["active_projects"] = v.active_projects;
}

void to_json(Json& j, const DeploymentSummary& v) {
  j = Json::object();
  j["skill_id"] = v.skill_id;
  j["project_count"] = v.project_count;
  j["latest_version"] = optional_json(v.latest_version);
  j["latest_deployed_at"] = optional_json(v.latest_deployed_at);
}

void to_json(Json& j, const DeployDriftItem& v) {
  j = Json::object();
  j["provider"] = v.provider;
  j["artifact_type"] = v.artifact_type;
  j["path"] = v.path;
  j["modified_at"] = v.modified_at;
  j["last_deployed_at"] = optional_json(v.last_deployed_at);
  j["status"] = v.status;
}

// ---- Registered projects ----

std::string refused_project_path_text(std::string_view path) {
  return project_folder_refusal_text(path, "it must be an absolute path other than the root folder");
}

void refuse_unusable_project_folder(const AppState& state, std::string_view path) {
  if (auto why = project_root_refusal(path, state.env().home, state.app_data_dir))
    throw CommandError(project_folder_refusal_text(path, *why));
}

ProjectFolderRule project_folder_rule(const AppState& state) { return {state.env().home, state.app_data_dir}; }

std::string not_a_folder_text(std::string_view path) {
  return fmt::format("Refused to use {} as a project folder: it exists and is not a folder", echoed_value(path));
}

std::string app_file_project_text(std::string_view path) {
  return fmt::format("Refused to use {} as a project folder: it lies inside an application file", echoed_value(path));
}

Project add_project(AppState& state, const std::string& name, const std::string& path, const std::string& platform) {
  refuse_nul_in_path(path);
  if (!is_folder_or_missing(path)) throw CommandError(not_a_folder_text(path));
  if (is_app_owned_file(fs::path(path), state.app_data_dir)) throw CommandError(app_file_project_text(path));
  // A relative path or the root folder would widen the path guard to everything; system
  // folders, the home folder and the data folder would open what no project may.
  refuse_unusable_project_folder(state, path);
  Project p;
  p.id = uuid_v4();
  p.name = name;
  p.path = path;
  p.platform = platform;
  p.created_at = UtcTime::now();
  auto db = state.lock_db();
  db->prepare("INSERT INTO projects (id, name, path, platform, created_at) VALUES (?1, ?2, ?3, ?4, ?5)")
      .bind_all(p.id, p.name, p.path, p.platform, format_rfc3339(p.created_at))
      .execute();
  return p;
}

void remove_project(AppState& state, const std::string& id) {
  auto db = state.lock_db();
  // The assignments and the sync log refer to the project: all go, or nothing does.
  db::Transaction tx(*db);
  for (std::string_view sql : {"DELETE FROM project_skills WHERE project_id = ?1",
                               "DELETE FROM sync_log WHERE project_id = ?1", "DELETE FROM projects WHERE id = ?1"}) {
    db->prepare(sql).bind(1, id).execute();
  }
  tx.commit();
}

std::vector<Project> list_projects(AppState& state) {
  auto db = state.lock_db();
  return list_projects_with_skills(*db);
}

ProjectStatus get_project_status(AppState& state, const std::string& id) {
  auto db = state.lock_db();
  const Project project = get_project_with_skills(*db, id);
  const auto library = library::list_skill_metas(*db);
  std::set<std::string> assigned;
  for (const auto& s : project.skills) assigned.insert(s.skill_id);
  ProjectStatus status;
  status.project_id = project.id;
  status.project_name = project.name;
  for (const library::SkillMeta& meta : library) {
    (assigned.contains(meta.id) ? status.synced_skills : status.missing_skills).push_back(meta.name);
  }
  return status;
}

void insert_sync_log(db::Connection& c, std::string_view project_id, std::string_view skill_id, bool success,
                     std::string_view message) {
  c.prepare(
       "INSERT INTO sync_log (id, project_id, skill_id, success, message, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
      .bind_all(uuid_v4(), project_id, skill_id, success, message, now_rfc3339())
      .execute();
}

void record_assignment(db::Connection& c, std::string_view project_id, std::string_view skill_id,
                       std::string_view version) {
  c.prepare(
       "INSERT INTO project_skills (project_id, skill_id, version, pinned) VALUES (?1, ?2, ?3, 0) ON CONFLICT "
       "(project_id, skill_id) DO UPDATE SET version = excluded.version")
      .bind_all(project_id, skill_id, version)
      .execute();
}

// ---- Deploying: rows under the lock, files without it, logs in one transaction ----

namespace {

constexpr size_t kNoFile = static_cast<size_t>(-1);

// One planned deploy, read under the lock: the skill (shared by every job that deploys it) and
// its project, or why it cannot run.
struct DeployJob {
  std::shared_ptr<const library::Skill> skill;
  std::shared_ptr<const Project> project;
  std::optional<size_t> assignment;    // the project's assignment row it came from; none for one skill
  std::optional<std::string> failure;  // why it failed, once it has
  size_t file = kNoFile;               // its file in the run
  bool written = false;                // its file holds its bytes
  bool changed = false;                // and they were written by this run, so its log rows are due
  bool touched = false;                // or they were already there, but modified after the last logged deployment
  std::string touched_file_time;       // the file's time then, which its log row vouches for

  std::string_view skill_id() const { return skill ? skill->id : project->skills[*assignment].skill_id; }
};

// The jobs of a run and the files they write, one file per target however many jobs share it.
struct DeployRun {
  std::vector<DeployJob> jobs;
  std::vector<TreeFile> files;
  std::unordered_map<std::string, std::unique_ptr<DeployTree>> trees;  // by project path as stored
  std::vector<drift::DriftEvent> overwritten;  // outside edits recorded before the run replaced them
};

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Joins each job to its file: the same checks, in the same order, as a deploy of the skill
// alone. The text is compiled only as the file is written. Each project folder is resolved and
// opened once for the run.
void place_jobs(const AppState& state, DeployRun& run) {
  std::unordered_map<std::string, size_t> file_of;
  std::unordered_map<std::string, size_t> shared_file_of;
  // Whether a project folder may be written to is judged once per folder and run: the judgement
  // resolves the folder and the home and data folders, which costs more than the compile.
  std::unordered_map<std::string, std::optional<std::string>> refusal_of;
  // Judged again on the folder each tree opens, so a folder swapped after this check is caught.
  const ProjectFolderRule rule = project_folder_rule(state);
  for (size_t i = 0; i < run.jobs.size(); ++i) {
    DeployJob& job = run.jobs[i];
    if (job.failure) continue;
    const Project& project = *job.project;
    try {
      const std::string rel_path = compiled_rel_path(*job.skill, project.platform);
      auto [refusal, fresh_path] = refusal_of.try_emplace(project.path);
      if (fresh_path) {
        try {
          refuse_unusable_project_folder(state, project.path);
        } catch (const CommandError& e) {
          refusal->second = e.what();
        }
      }
      if (refusal->second) throw CommandError(*refusal->second);
      // The jobs that merge into one shared file have the same project, platform and path.
      size_t* shared_file = nullptr;
      if (settings::provider_uses_merge_blocks(project.platform)) {
        shared_file =
            &shared_file_of.try_emplace(fmt::format("{}\n{}\n{}", project.path, project.platform, rel_path), kNoFile)
                 .first->second;
        if (*shared_file != kNoFile) {
          job.file = *shared_file;
          continue;
        }
      }
      TreeFile placed = plan_file(rel_path, project.platform);
      auto& tree = run.trees[project.path];
      if (!tree) tree = std::make_unique<DeployTree>(fs::path(project.path), &rule);
      // The same file reached through differently spelled project folders is one file of the run.
      const fs::path& folder = tree->canonical().empty() ? tree->dir() : tree->canonical();
      const auto [it, fresh] =
          file_of.emplace(fmt::format("{}\n{}\n{}", folder.native(), placed.folder, placed.name), run.files.size());
      if (fresh) {
        placed.tree = tree.get();
        placed.target = (fs::path(project.path) / placed.root / placed.rel).native();
        run.files.push_back(std::move(placed));
      }
      job.file = it->second;
      if (shared_file) *shared_file = job.file;
    } catch (const std::exception& e) {
      job.failure = e.what();
    }
  }
  for (DeployJob& job : run.jobs) {
    if (job.file == kNoFile) continue;
    const Project& project = *job.project;
    run.files[job.file].pieces.push_back(
        {settings::provider_uses_merge_blocks(project.platform), project.platform, job.skill->id, {}, job.skill.get()});
  }
}

// Marks the jobs whose file already held their bytes but was modified after the last deployment
// logged for its folder and platform (a checkout, a save without changes): the deploy drift view
// would call it changed since deploy however often it is deployed, so such a deploy is logged
// as a write is, with the file's time. A file still at a time a logged deployment vouched for
// is settled, even when that time lies after every deployment (a time in the future), and an
// untouched file is not logged either. The times are those the writer saw when it compared the
// file (no second look at the disk); the log is read under the lock.
void mark_touched_jobs(const AppState& state, DeployRun& run) {
  std::vector<std::optional<std::string>> modified_at(run.files.size());
  bool any = false;
  for (size_t i = 0; i < run.files.size(); ++i) {
    const TreeFile& file = run.files[i];
    if (file.error || file.changed) continue;
    if (file.unchanged_mtime) modified_at[i] = rfc3339_of(*file.unchanged_mtime);
    any = any || modified_at[i].has_value();
  }
  if (!any) return;
  std::map<std::pair<std::string_view, std::string_view>, std::optional<std::string>> last_of;
  try {
    auto db = state.db->lock();
    for (DeployJob& job : run.jobs) {
      if (!job.written || job.changed || !modified_at[job.file]) continue;
      const Project& project = *job.project;
      auto [last, fresh] = last_of.try_emplace({project.path, project.platform});
      if (fresh) last->second = last_deployed_at(*db, project.path, project.platform);
      const std::string& file_time = *modified_at[job.file];
      job.touched = (!last->second || file_time > *last->second) &&
                    !deployment_vouched_for(*db, project.path, project.platform, file_time);
      if (job.touched) job.touched_file_time = file_time;
    }
  } catch (const DbError& e) {
    // Nothing is marked; the next deploy judges again.
    log::warn(log::target::db, "reading the last deployments failed: {}", e.what());
  }
}

// Writes every placed job's file: each file of the run is read at most once, all its blocks
// merged in memory, and written only when its bytes change. A failure becomes a failure of the
// jobs it touches and the run goes on. Runs without the database lock.
void write_jobs(AppState& state, DeployRun& run) {
  state.assert_unlocked("writing deployed skills");
  place_jobs(state, run);
  // A write into a tracked file announces its bytes before it lands, and an outside edit of one
  // is recorded before the write replaces it.
  drift::OverwriteWatch watch(*state.db, drift::folder_rule_of(state));
  write_tree_files(run.files, tree_writer_threads(run.files.size()), &watch);
  run.overwritten = watch.recorded();
  // A deploy into a tracked file is not drift: its row takes the bytes written (also when the
  // sync after it failed: the bytes written are still ours).
  watch.accept();
  for (DeployJob& job : run.jobs) {
    if (job.file == kNoFile) continue;
    const TreeFile& file = run.files[job.file];
    if (file.error) {
      job.failure = exception_text(file.error);
    } else {
      job.written = true;
      job.changed = file.changed;
    }
  }
  for (TreeFile& file : run.files) file.pieces = {};
  run.trees.clear();
  mark_touched_jobs(state, run);
}

// Whether a deploy leaves rows: its file was written by this run, or its assignment is behind.
bool needs_rows(const DeployJob& job) {
  if (!job.written) return false;
  if (job.changed || job.touched) return true;
  return !job.assignment || job.project->skills[*job.assignment].version != job.skill->version;
}

// The log rows of deploys that changed something (sync log, assignment, deployment history), in
// one transaction. A deploy whose file already held its bytes is reported but leaves no rows:
// the history records what was written, and an unchanged re-deploy touches neither the files nor
// the database. When the rows cannot be committed, every written result reports the database
// error.
void log_jobs(AppState& state, std::vector<DeployJob>& jobs) {
  if (std::none_of(jobs.begin(), jobs.end(), needs_rows)) return;
  auto db = state.lock_db();
  try {
    db::Transaction tx(*db);
    for (const DeployJob& job : jobs) {
      if (!needs_rows(job)) continue;
      const library::Skill& skill = *job.skill;
      const Project& project = *job.project;
      insert_sync_log(*db, project.id, skill.id, true, "deployed successfully");
      // An assignment already at the deployed version is left as it is.
      if (!job.assignment || project.skills[*job.assignment].version != skill.version) {
        record_assignment(*db, project.id, skill.id, skill.version);
      }
      log_deployment(*db, skill, project, "deploy",
                     job.touched ? std::optional<std::string_view>(job.touched_file_time) : std::nullopt);
    }
    tx.commit();
  } catch (const DbError& e) {
    for (DeployJob& job : jobs) {
      if (needs_rows(job)) job.failure = e.what();
    }
  }
}

// Plans the assigned skills of each project in order; a skill that cannot be read is a failure.
// The skills are read in one statement (those of `only_project`, or of every project); one it
// did not return is read alone, which gives that skill's own failure.
std::vector<DeployJob> plan_jobs(db::Connection& c, std::vector<Project> projects,
                                 std::optional<std::string_view> only_project) {
  std::vector<DeployJob> jobs;
  size_t total = 0;
  for (const Project& p : projects) total += p.skills.size();
  jobs.reserve(total);
  // A skill assigned to several projects is read once and shared by their jobs.
  std::unordered_map<std::string, std::shared_ptr<const library::Skill>> loaded;
  if (total > 0) {
    try {
      for (library::Skill& skill : list_assigned_skills_for_deploy(c, only_project)) {
        std::string id = skill.id;
        loaded.emplace(std::move(id), std::make_shared<const library::Skill>(std::move(skill)));
      }
    } catch (const DbError&) {
      loaded.clear();  // each skill is read alone below
    }
  }
  for (Project& listed : projects) {
    auto project = std::make_shared<const Project>(std::move(listed));
    for (size_t k = 0; k < project->skills.size(); ++k) {
      DeployJob& job = jobs.emplace_back();
      job.project = project;
      job.assignment = k;
      const std::string& skill_id = project->skills[k].skill_id;
      try {
        auto it = loaded.find(skill_id);
        if (it == loaded.end()) {
          it = loaded.emplace(skill_id, std::make_shared<const library::Skill>(library::get_skill_by_id(c, skill_id)))
                   .first;
        }
        job.skill = it->second;
      } catch (const std::exception& e) {
        job.failure = e.what();
      }
    }
  }
  return jobs;
}

// Deploys the planned jobs: files written without the lock, then their logs in one go.
DeployRun run_jobs(AppState& state, std::vector<DeployJob> jobs) {
  DeployRun run;
  run.jobs = std::move(jobs);
  write_jobs(state, run);
  log_jobs(state, run.jobs);
  return run;
}

std::string deployed_text(const DeployRun& run, const DeployJob& job) {
  return fmt::format("Deployed to {}", display_path(fs::path(run.files[job.file].target)));
}

DeployResult result_of(const DeployRun& run, const DeployJob& job) {
  if (job.failure) return failed_result(job.skill_id(), job.project->id, *job.failure);
  return {std::string(job.skill_id()), job.project->id, true, deployed_text(run, job)};
}

std::vector<DeployResult> results_of(const DeployRun& run) {
  std::vector<DeployResult> results;
  results.reserve(run.jobs.size());
  for (const DeployJob& job : run.jobs) results.push_back(result_of(run, job));
  return results;
}

// The results written straight into the reply, in the JSON of DeployResult, each one built only
// as it is written.
void write_results(JsonWriter& out, const DeployRun& run) {
  // A shared file's text is made once for the run of jobs that merge into it.
  size_t worded_file = kNoFile;
  std::string worded;
  out.begin_array();
  for (const DeployJob& job : run.jobs) {
    out.begin_object();
    out.key("skill_id");
    out.string(job.skill_id());
    out.key("project_id");
    out.string(job.project->id);
    out.key("success");
    out.boolean(!job.failure);
    out.key("message");
    if (job.failure) {
      out.string(*job.failure);
    } else {
      if (job.file != worded_file) {
        worded = deployed_text(run, job);
        worded_file = job.file;
      }
      out.string(worded);
    }
    out.end_object();
  }
  out.end_array();
}

DeployRun deploy_all_run(AppState& state, const std::string& project_id) {
  std::vector<DeployJob> jobs;
  {
    auto db = state.lock_db();
    std::vector<Project> projects;
    projects.push_back(get_project_with_skills(*db, project_id));
    jobs = plan_jobs(*db, std::move(projects), project_id);
  }
  return run_jobs(state, std::move(jobs));
}

DeployRun sync_all_run(AppState& state) {
  std::vector<DeployJob> jobs;
  {
    auto db = state.lock_db();
    jobs = plan_jobs(*db, list_projects_with_skills(*db), std::nullopt);
  }
  return run_jobs(state, std::move(jobs));
}

// Tells the interface about the outside edits the run recorded before replacing them.
void announce_overwritten(AppHandle& app, const DeployRun& run) {
  if (!run.overwritten.empty()) app.emit(drift::kDriftRecordedEvent, drift::drift_recorded_payload(run.overwritten));
}

// The commands' replies: the results written as JSON text once, not held as records too.
JsonText deploy_all_reply(AppState& state, AppHandle& app, const std::string& project_id) {
  const DeployRun run = deploy_all_run(state, project_id);
  announce_overwritten(app, run);
  JsonWriter out;
  out.reserve(run.jobs.size() * 256);
  write_results(out, run);
  return {out.take()};
}

JsonText sync_all_projects_reply(AppState& state, AppHandle& app) {
  const DeployRun run = sync_all_run(state);
  announce_overwritten(app, run);
  const auto failed = static_cast<uint64_t>(
      std::count_if(run.jobs.begin(), run.jobs.end(), [](const DeployJob& j) { return j.failure.has_value(); }));
  JsonWriter out;
  out.reserve(run.jobs.size() * 256 + 64);
  out.begin_object();
  out.key("total_synced");
  out.integer(static_cast<int64_t>(run.jobs.size() - failed));
  out.key("total_failed");
  out.integer(static_cast<int64_t>(failed));
  out.key("results");
  write_results(out, run);
  out.end_object();
  return {out.take()};
}

DeployResult deploy_one(AppState& state, AppHandle* app, std::string_view skill_id, std::string_view project_id) {
  std::vector<DeployJob> jobs(1);
  {
    auto db = state.lock_db();
    jobs[0].skill = std::make_shared<const library::Skill>(library::get_skill_by_id(*db, skill_id));
    jobs[0].project = std::make_shared<const Project>(get_project_with_skills(*db, project_id));
  }
  // Its assignment, when it has one: an unchanged file of an assigned skill at the same version
  // leaves no rows, as in a deploy of all.
  const auto& assigned = jobs[0].project->skills;
  const auto it = std::find_if(assigned.begin(), assigned.end(),
                               [&](const ProjectSkill& a) { return a.skill_id == jobs[0].skill->id; });
  if (it != assigned.end()) jobs[0].assignment = static_cast<size_t>(it - assigned.begin());
  const DeployRun run = run_jobs(state, std::move(jobs));  // a failure fails the command, with nothing logged
  if (app) announce_overwritten(*app, run);
  DeployResult result = result_of(run, run.jobs[0]);
  if (!result.success) throw CommandError(result.message);
  return result;
}

DeployResult deploy_skill_command(AppState& state, AppHandle& app, const std::string& skill_id,
                                  const std::string& project_id) {
  return deploy_one(state, &app, skill_id, project_id);
}

}  // namespace

DeployResult deploy_skill_to_project(AppState& state, std::string_view skill_id, std::string_view project_id) {
  return deploy_one(state, nullptr, skill_id, project_id);
}

DeployResult deploy_skill(AppState& state, const std::string& skill_id, const std::string& project_id) {
  return deploy_skill_to_project(state, skill_id, project_id);
}

std::vector<DeployResult> deploy_all(AppState& state, const std::string& project_id) {
  return results_of(deploy_all_run(state, project_id));
}

SyncReport sync_all_projects(AppState& state) {
  SyncReport report;
  report.results = results_of(sync_all_run(state));
  for (const auto& r : report.results) ++(r.success ? report.total_synced : report.total_failed);
  return report;
}

std::string project_id_by_path(AppState& state, std::string_view path) {
  auto db = state.lock_db();
  std::optional<std::string> id;
  try {
    id = find_project_id_by_path(*db, path);
  } catch (const DbError& e) {
    // The interface shows the database's own cause in the same sentence.
    throw CommandError(fmt::format("project not found for path {}: {}", lossy_utf8(path), e.cause()));
  }
  if (!id) throw CommandError(fmt::format("project not found for path {}: {}", lossy_utf8(path), db::kNoRowsText));
  return std::move(*id);
}

// ---- Deployment history and maps ----

bool is_deployed_action(std::string_view action) { return action == "deploy" || action == "update"; }

SkillDeploymentMap get_skill_deployment_map(AppState& state, const std::string& skill_id) {
  auto db = state.lock_db();
  const library::Skill skill = library::get_skill_by_id(*db, skill_id);
  SkillDeploymentMap map;
  map.skill_id = skill.id;
  map.skill_name = skill.name;
  auto stmt = db->prepare(
      "SELECT project_path, project_name, platform, version, action, created_at, id\n"
      "         FROM deployment_log WHERE skill_id = ?1 ORDER BY created_at DESC");
  stmt.bind(1, skill.id);
  while (stmt.step()) {
    map.deployments.push_back(
        {stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4), stmt.text(5), stmt.text(6)});
  }
  // The newest entry of each project decides whether the skill is still deployed there.
  std::set<std::string> seen;
  for (const auto& d : map.deployments) {
    if (!seen.insert(d.project_path).second) continue;
    if (is_deployed_action(d.action)) map.active_projects.push_back(d.project_path);
  }
  return map;
}

std::vector<DeploymentRecord> get_project_deployment_history(AppState& state, const std::string& project_path) {
  refuse_nul_in_path(project_path);
  auto db = state.lock_db();
  std::vector<DeploymentRecord> out;
  for (auto& row : list_deployments_for_project_path(*db, project_path)) {
    out.push_back({project_path, "", std::move(row.platform), std::move(row.version), std::move(row.action),
                   std::move(row.created_at), std::move(row.skill_id)});
  }
  return out;
}

std::vector<DeploymentSummary> list_deployment_summaries(AppState& state) {
  auto db = state.lock_db();
  auto stmt = db->prepare(
      "WITH latest AS (SELECT skill_id, project_path, version, action, created_at, ROW_NUMBER() OVER (PARTITION BY "
      "skill_id, project_path ORDER BY created_at DESC) AS rn FROM deployment_log), active AS (SELECT * FROM latest "
      "WHERE rn = 1 AND action IN ('deploy', 'update')) SELECT skill_id, COUNT(*) AS project_count, MAX(version) AS "
      "latest_version, MAX(created_at) AS latest_at FROM active GROUP BY skill_id");
  std::vector<DeploymentSummary> out;
  while (stmt.step()) out.push_back({stmt.text(0), stmt.int64(1), stmt.optional_text(2), stmt.optional_text(3)});
  return out;
}

std::vector<DeployDriftItem> get_deploy_drift(AppState& state, const AppHandle& app, const std::string& project_path) {
  const GuardedPath guarded = open_guarded_path(state, app, project_path);
  const fs::path& root = guarded.resolved;
  const auto files = collect_context_files(guarded.root.below(guarded.rel, false));

  // The newest deployment or copy per platform. The log holds the folder as it was given to
  // the deploy, so both the text asked for and its resolved form are looked up.
  std::map<std::string, std::string> last_by_platform;
  // The file times deployments vouched for (files whose bytes were in place but whose time had
  // moved, a time in the future included), per platform.
  std::map<std::string, std::set<std::string>> vouched_by_platform;
  {
    auto db = state.lock_db();
    std::vector<std::string> keys{project_path};
    if (display_path(root) != project_path) keys.push_back(display_path(root));
    for (const auto& key : keys) {
      for (const auto& row : list_deployments_for_project_path(*db, key)) {
        if (!is_deployed_action(row.action) && row.action != "copy") continue;
        const std::string platform = ascii_lower(row.platform);
        std::string& last = last_by_platform[platform];
        if (row.created_at > last) last = row.created_at;
        if (row.file_modified_at) vouched_by_platform[platform].insert(*row.file_modified_at);
      }
    }
  }

  // A file that several assistants read (AGENTS.md for codex and opencode) is one row, judged
  // against the newest deployment by any of them and named after those that deployed into it.
  struct FileState {
    const ArtifactContent* file;
    std::vector<std::string> deployed_by;
    std::optional<std::string> last;
    std::vector<const std::set<std::string>*> vouched;  // the times its deployers vouched for
  };
  std::vector<FileState> states;
  std::map<std::string, size_t> by_path;
  for (const ArtifactContent& file : files) {
    const auto [at, fresh] = by_path.emplace(file.path, states.size());
    if (fresh) states.push_back({&file, {}, std::nullopt, {}});
    FileState& state = states[at->second];
    const std::string platform = strip_legacy(file.provider);
    const auto it = last_by_platform.find(platform);
    if (it == last_by_platform.end()) continue;
    state.deployed_by.push_back(file.provider);
    if (!state.last || it->second > *state.last) state.last = it->second;
    if (const auto v = vouched_by_platform.find(platform); v != vouched_by_platform.end())
      state.vouched.push_back(&v->second);
  }

  const auto vouched_for = [](const FileState& state, const std::string& time) {
    return std::any_of(state.vouched.begin(), state.vouched.end(),
                       [&](const std::set<std::string>* times) { return times->contains(time); });
  };
  const std::string prefix = display_path(root) + "/";
  std::vector<DeployDriftItem> items;
  for (const FileState& state : states) {
    const ArtifactContent& file = *state.file;
    if (!file.modified) continue;
    const std::optional<std::string> modified_at = rfc3339_of(*file.modified);
    std::string status;
    if (!state.last) {
      status = "never_deployed";
    } else if (*modified_at > *state.last && !vouched_for(state, *modified_at)) {
      status = "changed_since_deploy";
    } else {
      continue;  // in sync
    }
    std::string provider = file.provider;
    if (!state.deployed_by.empty()) {
      provider.clear();
      for (const auto& p : state.deployed_by) provider += (provider.empty() ? "" : ", ") + p;
    }
    const std::string rel = file.path.starts_with(prefix) ? file.path.substr(prefix.size()) : file.path;
    items.push_back({provider, file.artifact_type, rel, *modified_at, state.last, status});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const DeployDriftItem& a, const DeployDriftItem& b) { return a.modified_at > b.modified_at; });
  return items;
}

// ---- Command table ----

void register_deploy_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("add_project", K::Asynchronous, add_project, {"name", "path", "platform"});
  table.add("get_library_stats", K::Asynchronous, get_library_stats, {});
  table.add("remove_project", K::Asynchronous, remove_project, {"id"});
  table.add("list_projects", K::Asynchronous, list_projects, {});
  table.add("get_project_status", K::Asynchronous, get_project_status, {"id"});
  table.add("deploy_skill", K::Asynchronous, deploy_skill_command, {"skillId", "projectId"});
  table.add("deploy_all", K::Asynchronous, deploy_all_reply, {"projectId"});
  table.add("sync_all_projects", K::Asynchronous, sync_all_projects_reply, {});

  table.add("get_skill_deployment_map", K::Synchronous, get_skill_deployment_map, {"skillId"});
  table.add("get_project_deployment_history", K::Synchronous, get_project_deployment_history, {"projectPath"});
  table.add("list_deployment_summaries", K::Synchronous, list_deployment_summaries, {});
  table.add("get_deploy_drift", K::Synchronous, get_deploy_drift, {"projectPath"});
}

}  // namespace dm::deploy
