// The session-analytics commands: the settings gate, one job on the blocking pool per call,
// the database lock, and the texts a failed job reports.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "sessions/records.h"

namespace dm::sessions {

inline constexpr std::string_view kIngestProgressEvent = "session:ingest_progress";

// Sends one progress record to the interface; a failure to send is dropped.
void emit_ingest_progress(AppHandle& app, const SessionIngestProgress& progress);

SessionIngestReport ingest_session_data(AppHandle& app);
std::vector<DiscoveredProject> list_session_projects(AppHandle& app);
std::vector<SkillUsageStat> get_skill_usage_stats(AppHandle& app);
JsonText get_project_recent_prompts(AppHandle& app, std::string project_path, std::optional<int64_t> limit);
ProjectSessionsSummary get_project_sessions_summary(AppHandle& app, std::string project_path);
std::vector<OverlapPrompt> get_project_cross_tool_overlap(AppHandle& app, std::string project_path);
std::vector<SessionDriftHint> get_session_drift_hints(AppHandle& app, std::map<std::string, std::string> skill_files);
void acknowledge_session_drift(AppHandle& app, std::string skill_id, std::string project_path, std::string file_path);
std::vector<PromptCluster> recluster_prompts(AppHandle& app, std::optional<int64_t> min_occurrences);
std::vector<PromptCluster> list_prompt_clusters(AppHandle& app, std::optional<int64_t> min_occurrences);
std::vector<SessionSkillRecommendation> get_session_skill_recommendations(AppHandle& app, std::string project_path,
                                                                          std::optional<int64_t> min_occurrences);

void register_session_commands(CommandTable& table);

}  // namespace dm::sessions
