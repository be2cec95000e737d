#include "deploy/deploy.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

#include "app/guarded_paths.h"
#include "deploy/deploy_rows.h"
#include "drift/own_writes.h"
#include "health/context_files.h"
#include "library/skill_rows.h"
#include "settings/providers.h"
#include "util/atomic_write.h"
#include "util/files.h"
#include "util/log.h"
#include "util/path_guard.h"
#include "util/strings.h"
#include "util/time.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace dm {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "vellomar_lib::commands::deploy";

void make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    const std::string io = os_error_text(ec.value());
    throw DeployFileError(DeployStep::CreateDir, fmt::format("create_dir_all failed for {}: {}", display_path(dir), io),
                          io, display_path(dir));
  }
}

// The permission bits of an existing regular file, so a rewrite does not widen or narrow them.
std::optional<mode_t> existing_mode(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<mode_t>(st.st_mode & 07777);
}

[[noreturn]] void fail_read(const fs::path& target, const std::string& cause) {
  throw DeployFileError(DeployStep::Read, fmt::format("read failed for {}: {}", display_path(target), cause), cause,
                        display_path(target));
}

// A shared instruction file that is a link is followed only when it stays inside the project
// folder, so no outside file's text is ever copied into the project.
void refuse_link_outside(const fs::path& project_dir, const fs::path& target) {
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() != fs::file_type::symlink) return;
  const fs::path resolved = fs::canonical(target, ec);
  if (ec) return;
  const auto project = canonicalize_lenient(project_dir);
  if (!project || !any_root_contains(resolved, {*project})) {
    throw DeployFileError(DeployStep::LinkOutside,
                          fmt::format("Refused to merge into {}: it links outside the project to {}",
                                      display_path(target), display_path(resolved)),
                          display_path(resolved), display_path(target));
  }
}

// The shared instruction file's current text; none only when there is no file.
std::optional<std::string> read_shared_file(const fs::path& project_dir, const fs::path& target) {
  refuse_link_outside(project_dir, target);
  FileRead read = try_read_regular_file(target);
  if (!read.ok()) {
    if (read.error == ENOENT) return std::nullopt;
    fail_read(target, read.error_text);
  }
  if (!is_valid_utf8(*read.bytes)) fail_read(target, "stream did not contain valid UTF-8");
  return std::move(*read.bytes);
}

// The compiled skill's target below the platform's folder, with its folders made. The whole
// way from the project folder to the file must stay inside it, linked folders included,
// before any folder is made.
DeployedFile prepare_target(const fs::path& project_dir, CompiledArtifact compiled, std::string_view platform) {
  DeployedFile out;
  out.compiled = std::move(compiled);
  const auto root = provider_platform_root(platform);
  if (!root) {
    throw DeployFileError(DeployStep::NoRoot, fmt::format("Unsupported deploy platform: {}", platform),
                          std::string(platform), "");
  }
  const fs::path base = project_dir / *root;
  safe_join(project_dir, fs::path(*root) / out.compiled.rel_path);
  make_dirs(base);
  out.target = safe_join(base, out.compiled.rel_path);
  make_dirs(out.target.parent_path());
  return out;
}

[[noreturn]] void fail_write(const fs::path& target, const std::string& cause) {
  throw DeployFileError(DeployStep::Write, fmt::format("write failed for {}: {}", display_path(target), cause), cause,
                        display_path(target));
}

DeployResult failed_result(std::string_view skill_id, std::string_view project_id, std::string text) {
  return {std::string(skill_id), std::string(project_id), false, std::move(text)};
}

std::optional<std::string> file_modified_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  UtcTime t;
  t.seconds = st.st_mtim.tv_sec;
  t.nanos = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  return format_rfc3339(t);
}

std::string strip_legacy(std::string_view provider) {
  constexpr std::string_view suffix = "_legacy";
  if (provider.ends_with(suffix)) provider.remove_suffix(suffix.size());
  return std::string(provider);
}

}  // namespace

// ---- Writing one compiled skill into a folder ----

DeployedFile write_skill_into_folder(const fs::path& project_dir, const Skill& skill, std::string_view platform) {
  DeployedFile out = prepare_target(project_dir, compile_skill(skill, platform), platform);
  std::string content;
  if (provider_uses_merge_blocks(platform)) {
    const auto existing = read_shared_file(project_dir, out.target);
    content = merge_marker_block(existing, platform, skill.id, out.compiled.content);
  } else {
    content = out.compiled.content;
  }
  try {
    atomic_write(out.target, content, existing_mode(out.target));
  } catch (const AtomicWriteError& e) {
    fail_write(out.target, e.what());
  }
  return out;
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

std::string not_a_folder_text(std::string_view path) {
  return fmt::format("Refused to use {} as a project folder: it exists and is not a folder", echoed_value(path));
}

std::string app_file_project_text(std::string_view path) {
  return fmt::format("Refused to use {} as a project folder: it lies inside an application file", echoed_value(path));
}

Project add_project(AppState& state, const std::string& name, const std::string& path, const std::string& platform) {
  refuse_nul_in_path(path);
  if (!is_folder_or_missing(path)) throw CommandError(not_a_folder_text(path));
  // A relative path or the root folder would widen the path guard to everything.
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
  return db::list_projects_with_skills(*db);
}

ProjectStatus get_project_status(AppState& state, const std::string& id) {
  auto db = state.lock_db();
  const Project project = db::get_project_with_skills(*db, id);
  const auto library = db::list_skill_metas(*db);
  std::set<std::string> assigned;
  for (const auto& s : project.skills) assigned.insert(s.skill_id);
  ProjectStatus status;
  status.project_id = project.id;
  status.project_name = project.name;
  for (const SkillMeta& meta : library) {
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

// One planned deploy, read under the lock: the skill and its project, or why it cannot run.
struct DeployJob {
  std::optional<Skill> skill;
  std::shared_ptr<const Project> project;
  DeployResult result;               // filled by the write, or the planning failure
  bool written = false;              // the file was written, so its log rows are due
  std::optional<DeployedFile> file;  // the compiled skill and its target, once prepared
  bool merge = false;                // the target is a shared file with marked blocks
  // The version the project's assignment held when planned; none when the plan did not read it.
  std::optional<std::string> assigned_version;
};

// Compiles and writes one skill into its project folder. Runs without the database lock.
void write_job(const AppState& state, DeployJob& job) {
  state.assert_unlocked("writing a deployed skill");
  const Skill& skill = *job.skill;
  const Project& project = *job.project;
  // Compile first, so an unsupported platform reports as such whatever the folder.
  (void)compile_skill(skill, project.platform);
  refuse_unusable_project_folder(state, project.path);
  const DeployedFile file = write_skill_into_folder(fs::path(project.path), skill, project.platform);
  accept_own_writes(*state.db, {file.target});
  job.result = {skill.id, project.id, true, fmt::format("Deployed to {}", display_path(file.target))};
  job.written = true;
}

// Compiles a job's skill and makes its target's folders; the same checks, in the same order,
// as a deploy of the skill alone.
void prepare_job(const AppState& state, DeployJob& job) {
  const Skill& skill = *job.skill;
  const Project& project = *job.project;
  CompiledArtifact compiled = compile_skill(skill, project.platform);
  refuse_unusable_project_folder(state, project.path);
  job.file = prepare_target(fs::path(project.path), std::move(compiled), project.platform);
  job.merge = provider_uses_merge_blocks(project.platform);
}

// One file of a run: its text as the run's jobs leave it, built in memory and written once.
struct FileWork {
  fs::path target;                   // as the first job joined it
  std::optional<std::string> text;   // the current text, once read or written
  bool loaded = false;               // `text` holds the file's text as this run sees it
  std::vector<MarkerMerge> pending;  // blocks still to merge into `text`, in job order
  std::vector<size_t> jobs;          // the jobs whose bytes the file holds
  std::string contents;              // what is written
};

// The same file reached through differently spelled folders is one file of the run.
class FileKeys {
 public:
  std::string key(const fs::path& target) {
    const std::string parent = target.parent_path().native();
    auto it = folders_.find(parent);
    if (it == folders_.end()) {
      std::error_code ec;
      fs::path resolved = fs::canonical(target.parent_path(), ec);
      if (ec) resolved = target.parent_path().lexically_normal();
      it = folders_.emplace(parent, resolved.native()).first;
    }
    return it->second + "/" + target.filename().native();
  }

 private:
  std::unordered_map<std::string, std::string> folders_;
};

// Adds one prepared job to its file: a per-target file takes the compiled text as it is, a
// shared file is read once and gets the job's block merged in memory.
void add_to_file(FileWork& work, DeployJob& job, size_t index) {
  const DeployedFile& file = *job.file;
  const fs::path project_dir(job.project->path);
  if (!job.merge) {
    work.text = file.compiled.content;
    work.loaded = true;
    work.pending.clear();
  } else {
    if (!work.loaded) {
      work.text = read_shared_file(project_dir, file.target);
      work.loaded = true;
    } else {
      refuse_link_outside(project_dir, file.target);
    }
    work.pending.push_back({job.project->platform, job.skill->id, file.compiled.content});
  }
  work.jobs.push_back(index);
}

// Writes every planned job's file: each file of the run is read at most once, all its blocks
// merged in memory, and written once, with one sync per folder. A failure becomes a failed
// result for the jobs it touches and the run goes on. Runs without the database lock.
void write_jobs(const AppState& state, std::vector<DeployJob>& jobs) {
  state.assert_unlocked("writing deployed skills");
  const CanonicalPathCache resolved_folders;  // every job of a run resolves the same folders
  std::vector<FileWork> files;
  std::unordered_map<std::string, size_t> file_of;
  FileKeys keys;
  for (size_t i = 0; i < jobs.size(); ++i) {
    DeployJob& job = jobs[i];
    if (!job.skill) continue;
    try {
      prepare_job(state, job);
      const auto [it, fresh] = file_of.emplace(keys.key(job.file->target), files.size());
      if (fresh) files.push_back(FileWork{job.file->target, {}, false, {}, {}, {}});
      add_to_file(files[it->second], job, i);
    } catch (const std::exception& e) {
      job.result = failed_result(job.skill->id, job.project->id, e.what());
    }
  }

  // A file whose every job failed before it (its read, say) is not written at all.
  std::erase_if(files, [](const FileWork& work) { return work.jobs.empty(); });
  std::vector<BatchedWrite> writes;
  writes.reserve(files.size());
  for (FileWork& work : files) {
    work.contents =
        work.pending.empty() ? work.text.value_or(std::string()) : merge_marker_blocks(work.text, work.pending);
    writes.push_back({work.target, work.contents, existing_mode(work.target), std::nullopt});
  }
  atomic_write_batch(writes);
  {
    // A deploy into a tracked file is not drift: its row takes the written content.
    std::vector<fs::path> written;
    for (const BatchedWrite& w : writes)
      if (!w.error) written.push_back(w.target);
    accept_own_writes(*state.db, written);
  }

  for (size_t f = 0; f < files.size(); ++f) {
    for (const size_t i : files[f].jobs) {
      DeployJob& job = jobs[i];
      const std::string shown = display_path(job.file->target);
      if (writes[f].error) {
        job.result = failed_result(job.skill->id, job.project->id,
                                   fmt::format("write failed for {}: {}", shown, writes[f].error->what()));
      } else {
        job.result = {job.skill->id, job.project->id, true, fmt::format("Deployed to {}", shown)};
        job.written = true;
      }
    }
  }
}

// The log rows of written deploys (sync log, assignment, deployment history), in one
// transaction. When it cannot be committed, every written result reports the database error.
void log_jobs(AppState& state, std::vector<DeployJob>& jobs) {
  if (std::none_of(jobs.begin(), jobs.end(), [](const DeployJob& j) { return j.written; })) return;
  auto db = state.lock_db();
  try {
    db::Transaction tx(*db);
    for (const DeployJob& job : jobs) {
      if (!job.written) continue;
      const Skill& skill = *job.skill;
      const Project& project = *job.project;
      insert_sync_log(*db, project.id, skill.id, true, "deployed successfully");
      // An assignment already at the deployed version is left as it is.
      if (job.assigned_version != skill.version) record_assignment(*db, project.id, skill.id, skill.version);
      try {
        db::insert_deployment_log(*db, skill.id, skill.name, project.path, project.name, project.platform,
                                  skill.version, "deploy");
      } catch (const DbError& e) {
        log::warn(kLogTarget, "deployment log entry for skill {} not written: {}", skill.id, e.what());
      }
    }
    tx.commit();
  } catch (const DbError& e) {
    for (DeployJob& job : jobs) {
      if (job.written) job.result = failed_result(job.result.skill_id, job.result.project_id, e.what());
    }
  }
}

// Plans the assigned skills of each project in order; a skill that cannot be read is a failure.
std::vector<DeployJob> plan_jobs(db::Connection& c, const std::vector<Project>& projects) {
  std::vector<DeployJob> jobs;
  std::unordered_map<std::string, Skill> loaded;  // a skill assigned to several projects is read once
  for (const Project& listed : projects) {
    auto project = std::make_shared<const Project>(listed);
    for (const ProjectSkill& assigned : project->skills) {
      DeployJob job;
      job.project = project;
      job.assigned_version = assigned.version;
      try {
        auto it = loaded.find(assigned.skill_id);
        if (it == loaded.end()) it = loaded.emplace(assigned.skill_id, db::get_skill_by_id(c, assigned.skill_id)).first;
        job.skill = it->second;
      } catch (const std::exception& e) {
        job.result = failed_result(assigned.skill_id, project->id, e.what());
      }
      jobs.push_back(std::move(job));
    }
  }
  return jobs;
}

// Deploys the planned jobs: files written without the lock, then their logs in one go.
std::vector<DeployResult> run_jobs(AppState& state, std::vector<DeployJob> jobs) {
  write_jobs(state, jobs);
  log_jobs(state, jobs);
  std::vector<DeployResult> results;
  results.reserve(jobs.size());
  for (DeployJob& job : jobs) results.push_back(std::move(job.result));
  return results;
}

}  // namespace

DeployResult deploy_skill_to_project(AppState& state, std::string_view skill_id, std::string_view project_id) {
  std::vector<DeployJob> jobs(1);
  {
    auto db = state.lock_db();
    jobs[0].skill = db::get_skill_by_id(*db, skill_id);
    jobs[0].project = std::make_shared<const Project>(db::get_project_with_skills(*db, project_id));
  }
  write_job(state, jobs[0]);  // a failure fails the command, with nothing logged
  log_jobs(state, jobs);
  if (!jobs[0].result.success) throw CommandError(jobs[0].result.message);
  return jobs[0].result;
}

DeployResult deploy_skill(AppState& state, const std::string& skill_id, const std::string& project_id) {
  return deploy_skill_to_project(state, skill_id, project_id);
}

std::vector<DeployResult> deploy_all(AppState& state, const std::string& project_id) {
  std::vector<DeployJob> jobs;
  {
    auto db = state.lock_db();
    jobs = plan_jobs(*db, {db::get_project_with_skills(*db, project_id)});
  }
  return run_jobs(state, std::move(jobs));
}

SyncReport sync_all_projects(AppState& state) {
  std::vector<DeployJob> jobs;
  {
    auto db = state.lock_db();
    jobs = plan_jobs(*db, db::list_projects_with_skills(*db));
  }
  SyncReport report;
  report.results = run_jobs(state, std::move(jobs));
  for (const auto& r : report.results) ++(r.success ? report.total_synced : report.total_failed);
  return report;
}

std::string project_id_by_path(AppState& state, std::string_view path) {
  auto db = state.lock_db();
  try {
    auto stmt = db->prepare("SELECT id FROM projects WHERE path = ?1");
    stmt.bind(1, path);
    if (!stmt.step()) {
      throw CommandError(fmt::format("project not found for path {}: {}", lossy_utf8(path), db::kNoRowsText));
    }
    return stmt.text(0);
  } catch (const DbError& e) {
    throw CommandError(fmt::format("project not found for path {}: {}", lossy_utf8(path), e.cause()));
  }
}

// ---- Deployment history and maps ----

bool is_deployed_action(std::string_view action) { return action == "deploy" || action == "update"; }

SkillDeploymentMap get_skill_deployment_map(AppState& state, const std::string& skill_id) {
  auto db = state.lock_db();
  const Skill skill = db::get_skill_by_id(*db, skill_id);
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
  for (auto& row : db::list_deployments_for_project_path(*db, project_path)) {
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
  const fs::path root = resolve_guarded_path(state, app, project_path);
  const auto files = collect_context_files(root);

  // The newest deployment or copy per platform. The log holds the folder as it was given to
  // the deploy, so both the text asked for and its resolved form are looked up.
  std::map<std::string, std::string> last_by_platform;
  {
    auto db = state.lock_db();
    std::vector<std::string> keys{project_path};
    if (display_path(root) != project_path) keys.push_back(display_path(root));
    for (const auto& key : keys) {
      for (const auto& row : db::list_deployments_for_project_path(*db, key)) {
        if (!is_deployed_action(row.action) && row.action != "copy") continue;
        std::string& last = last_by_platform[ascii_lower(row.platform)];
        if (row.created_at > last) last = row.created_at;
      }
    }
  }

  // A file that several assistants read (AGENTS.md for codex and opencode) is one row, judged
  // against the newest deployment by any of them and named after those that deployed into it.
  struct FileState {
    const ArtifactContent* file;
    std::vector<std::string> deployed_by;
    std::optional<std::string> last;
  };
  std::vector<FileState> states;
  std::map<std::string, size_t> by_path;
  for (const ArtifactContent& file : files) {
    const auto [at, fresh] = by_path.emplace(file.path, states.size());
    if (fresh) states.push_back({&file, {}, std::nullopt});
    FileState& state = states[at->second];
    const auto it = last_by_platform.find(strip_legacy(file.provider));
    if (it == last_by_platform.end()) continue;
    state.deployed_by.push_back(file.provider);
    if (!state.last || it->second > *state.last) state.last = it->second;
  }

  const std::string prefix = display_path(root) + "/";
  std::vector<DeployDriftItem> items;
  for (const FileState& state : states) {
    const ArtifactContent& file = *state.file;
    const auto modified_at = file_modified_at(file.path);
    if (!modified_at) continue;
    std::string status;
    if (!state.last) {
      status = "never_deployed";
    } else if (*modified_at > *state.last) {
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
  table.add("remove_project", K::Asynchronous, remove_project, {"id"});
  table.add("list_projects", K::Asynchronous, list_projects, {});
  table.add("get_project_status", K::Asynchronous, get_project_status, {"id"});
  table.add("deploy_skill", K::Asynchronous, deploy_skill, {"skillId", "projectId"});
  table.add("deploy_all", K::Asynchronous, deploy_all, {"projectId"});
  table.add("sync_all_projects", K::Asynchronous, sync_all_projects, {});

  table.add("get_skill_deployment_map", K::Synchronous, get_skill_deployment_map, {"skillId"});
  table.add("get_project_deployment_history", K::Synchronous, get_project_deployment_history, {"projectPath"});
  table.add("list_deployment_summaries", K::Synchronous, list_deployment_summaries, {});
  table.add("get_deploy_drift", K::Synchronous, get_deploy_drift, {"projectPath"});
}

}  // namespace dm
