/*
 * Exposes the session-analytics commands to the interface. Each command first reads the analyser
 * switch with session_settings, and when it is off returns an empty or default result without
 * touching the app state. Otherwise it requires the app state and hands its work to run_job, which
 * runs it on the blocking pool and blocks the caller until it ends. Jobs hold the database lock
 * through state->lock_db() only while that guard lives. register_session_commands binds each
 * command name and its argument names to these functions.
 */
#include "sessions/commands.h"

#include <asio/post.hpp>

#include <fmt/format.h>
#include <future>

#include "sessions/ingest.h"
#include "sessions/queries.h"
#include "settings/config.h"
#include "util/errors.h"
#include "util/files.h"

namespace dm::sessions {
namespace {

// The defaults mean the analyser is off and the backend is empty, which recluster_prompts reads as
// "minhash".
struct SessionSettings {
  bool enabled = false;
  std::string backend;
};

// The analyser switch and backend straight from the settings file: the gate needs no secrets,
// so it never waits on the credential store.
SessionSettings session_settings(AppHandle& app) {
  const auto state = app.state();
  // An app whose state is not ready yet also gets the defaults.
  if (!state) return {};
  // A missing, unreadable or broken settings file means the defaults (analyser off).
  const FileRead read = try_read_regular_file(state->app_data_dir / "config.json");
  const std::optional<settings::AppConfig> config = read.bytes ? settings::parse_app_config(*read.bytes) : std::nullopt;
  if (!config) return {};
  return {config->session_analyzer_enabled, config->prompt_suggester_backend};
}

SessionRoots roots_of(const Environment& env) { return SessionRoots{env.home, env.config_home}; }

// Runs a body as one job on the blocking pool and waits for it. The body's own failure is the
// command's text; a job that dies another way reports `failure` around its description.
template <class F>
auto run_job(AppHandle& app, std::string_view failure, F body) -> decltype(body()) {
  using R = decltype(body());
  // The body is wrapped so that a CommandError passes through unchanged and any other
  // runtime_error becomes a CommandError with the same text. Every other exception leaves through
  // the future.
  auto task = std::make_shared<std::packaged_task<R()>>([body = std::move(body)]() -> R {
    try {
      return body();
    } catch (const CommandError&) {
      throw;
    } catch (const std::runtime_error& e) {
      throw CommandError(e.what());
    }
  });
  // packaged_task is move-only, so holding it in a shared_ptr makes the posted handler copyable
  // and keeps the task alive until the pool runs it. The caller then blocks on the future.
  auto done = task->get_future();
  asio::post(app.runtime().blocking(), [task] { (*task)(); });
  try {
    return done.get();
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    // failure holds one {} placeholder and is not a compile-time string, hence fmt::runtime. The
    // exception's what() text, or "unknown failure", takes the place of {}.
    throw CommandError(fmt::format(fmt::runtime(failure), e.what()));
  } catch (...) {
    throw CommandError(fmt::format(fmt::runtime(failure), "unknown failure"));
  }
}

std::shared_ptr<AppState> require_state(AppHandle& app) {
  auto state = app.state();
  if (!state) throw CommandError("app state not ready");
  return state;
}

void refuse_nul(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw CommandError("path contains a NUL byte");
}

}  // namespace

void emit_ingest_progress(AppHandle& app, const SessionIngestProgress& progress) {
  try {
    app.emit(kIngestProgressEvent, Json(progress));
  } catch (...) {
    // Progress is a courtesy; it never stops ingestion.
  }
}

SessionIngestReport ingest_session_data(AppHandle& app) {
  // This check comes before require_state, so a disabled analyser returns an empty report even
  // while the app state is not ready.
  if (!session_settings(app).enabled) return {};
  auto state = require_state(app);
  // app is captured by reference for progress events. run_job does not return until the job ends,
  // so the reference outlives every use.
  return run_job(app, "ingest task panicked: {}", [&app, state] {
    const Environment& env = state->env();
    auto clock = env.clock;
    // Each call takes the database lock only around one body, so providers can read their files
    // unlocked and lock just to write.
    auto with_db = [&state](const std::function<void(db::Connection&)>& body) {
      auto db = state->lock_db();
      body(*db);
    };
    return ingest_all_providers(
        with_db, roots_of(env), [&app](const SessionIngestProgress& p) { emit_ingest_progress(app, p); },
        [clock] { return clock->now(); });
  });
}

std::vector<DiscoveredProject> list_session_projects(AppHandle& app) {
  if (!session_settings(app).enabled) return {};
  auto state = require_state(app);
  return run_job(app, "discovery task panicked: {}",
                 [state] { return discover_claude_projects(roots_of(state->env())); });
}

std::vector<SkillUsageStat> get_skill_usage_stats(AppHandle& app) {
  if (!session_settings(app).enabled) return {};
  auto state = require_state(app);
  return run_job(app, "usage stats task panicked: {}", [state] {
    auto db = state->lock_db();
    return skill_usage_stats(*db);
  });
}

JsonText get_project_recent_prompts(AppHandle& app, std::string project_path, std::optional<int64_t> limit) {
  // When disabled, the result is the JSON text of an empty array, not an empty string.
  if (!session_settings(app).enabled) return {"[]"};
  auto state = require_state(app);
  return run_job(app, "recent task panicked: {}", [state, project_path, limit] {
    auto db = state->lock_db();
    return project_recent_prompts_json(*db, project_path, limit);
  });
}

ProjectSessionsSummary get_project_sessions_summary(AppHandle& app, std::string project_path) {
  // When disabled, the result still carries the project path, with its other two members left at
  // their defaults.
  if (!session_settings(app).enabled) return ProjectSessionsSummary{project_path, {}, {}};
  auto state = require_state(app);
  return run_job(app, "summary task panicked: {}", [state, project_path] {
    auto db = state->lock_db();
    return project_sessions_summary(*db, project_path);
  });
}

std::vector<OverlapPrompt> get_project_cross_tool_overlap(AppHandle& app, std::string project_path) {
  if (!session_settings(app).enabled) return {};
  auto state = require_state(app);
  return run_job(app, "overlap task panicked: {}", [state, project_path] {
    auto db = state->lock_db();
    return project_cross_tool_overlap(*db, project_path);
  });
}

std::vector<SessionDriftHint> get_session_drift_hints(AppHandle& app, std::map<std::string, std::string> skill_files) {
  // Paths are checked before the settings gate, so a NUL byte is refused even when the analyser is
  // off.
  for (const auto& [skill, path] : skill_files) refuse_nul(path);
  if (!session_settings(app).enabled) return {};
  auto state = require_state(app);
  return run_job(app, "drift task panicked: {}", [&app, state, files = std::move(skill_files)] {
    // The database lock is held only while the latest uses are read. It is released before
    // session_drift_hints examines the skill files.
    const auto uses = [&] {
      auto db = state->lock_db();
      return latest_hashed_uses(*db);
    }();
    return session_drift_hints(uses, files, GuardedRoots(*state, app));
  });
}

void acknowledge_session_drift(AppHandle& app, std::string skill_id, std::string project_path, std::string file_path) {
  refuse_nul(file_path);
  if (!session_settings(app).enabled) return;
  auto state = require_state(app);
  run_job(app, "ack task panicked: {}", [&app, state, skill_id, project_path, file_path] {
    // The digest is computed before the database lock is taken, so reading the file never holds
    // the lock.
    const std::string digest = acknowledged_digest(file_path, GuardedRoots(*state, app));
    auto db = state->lock_db();
    acknowledge_drift(*db, skill_id, project_path, file_path, digest);
  });
}

std::vector<PromptCluster> recluster_prompts(AppHandle& app, std::optional<int64_t> min_occurrences) {
  const auto settings = session_settings(app);
  if (!settings.enabled) return {};
  auto state = require_state(app);
  // An empty configured backend becomes "minhash". A missing min_occurrences becomes 3, as in
  // list_prompt_clusters.
  const std::string backend = settings.backend.empty() ? "minhash" : settings.backend;
  return run_job(app, "recluster task panicked: {}", [state, backend, min = min_occurrences.value_or(3)] {
    auto db = state->lock_db();
    return recluster(*db, backend, min);
  });
}

std::vector<PromptCluster> list_prompt_clusters(AppHandle& app, std::optional<int64_t> min_occurrences) {
  if (!session_settings(app).enabled) return {};
  auto state = require_state(app);
  return run_job(app, "cluster read task panicked: {}", [state, min = min_occurrences.value_or(3)] {
    auto db = state->lock_db();
    return stored_clusters(*db, min);
  });
}

std::vector<SessionSkillRecommendation> get_session_skill_recommendations(AppHandle& app, std::string project_path,
                                                                          std::optional<int64_t> min_occurrences) {
  if (!session_settings(app).enabled) return {};
  auto state = require_state(app);
  // min_occurrences is passed on even when unset, so skill_recommendations decides what an absent
  // value means.
  return run_job(app, "recommendation task panicked: {}", [state, project_path, min_occurrences] {
    auto db = state->lock_db();
    return skill_recommendations(*db, project_path, min_occurrences);
  });
}

void register_session_commands(CommandTable& t) {
  using K = CommandKind;
  // Argument names follow the order of the function's parameters after the handle. Commands with
  // an empty list take only the handle.
  t.add("ingest_session_data", K::Asynchronous, ingest_session_data, {});
  t.add("list_session_projects", K::Asynchronous, list_session_projects, {});
  t.add("get_skill_usage_stats", K::Asynchronous, get_skill_usage_stats, {});
  t.add("get_project_recent_prompts", K::Asynchronous, get_project_recent_prompts, {"projectPath", "limit"});
  t.add("get_project_sessions_summary", K::Asynchronous, get_project_sessions_summary, {"projectPath"});
  t.add("get_project_cross_tool_overlap", K::Asynchronous, get_project_cross_tool_overlap, {"projectPath"});
  t.add("get_session_drift_hints", K::Asynchronous, get_session_drift_hints, {"skillFiles"});
  t.add("acknowledge_session_drift", K::Asynchronous, acknowledge_session_drift,
        {"skillId", "projectPath", "filePath"});
  t.add("recluster_prompts", K::Asynchronous, recluster_prompts, {"minOccurrences"});
  t.add("list_prompt_clusters", K::Asynchronous, list_prompt_clusters, {"minOccurrences"});
  t.add("get_session_skill_recommendations", K::Asynchronous, get_session_skill_recommendations,
        {"projectPath", "minOccurrences"});
}

}  // namespace dm::sessions
