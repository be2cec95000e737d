// The records session analytics hands to the interface, serialised in field order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace dm::sessions {

// Running totals of an ingest. add() folds another report into this one, so per-provider reports
// can be summed into one.
struct SessionIngestReport {
  uint64_t transcripts_seen = 0;
  uint64_t transcripts_new_or_changed = 0;
  uint64_t invocations_recorded = 0;
  uint64_t prompts_recorded = 0;
  std::vector<std::string> errors;

  void add(const SessionIngestReport& other);
};

// Counts while an ingest runs for one provider. transcripts_seen is reported alongside
// transcripts_total.
struct SessionIngestProgress {
  std::string provider;
  uint64_t transcripts_seen = 0;
  uint64_t transcripts_total = 0;
  uint64_t invocations_recorded = 0;
  uint64_t prompts_recorded = 0;
  // Left empty when no project is known at the moment of the snapshot.
  std::optional<std::string> current_project;
  bool done = false;
};

struct DiscoveredProject {
  std::string project_path;
  std::string encoded_dir;
  bool path_exists = false;
  uint64_t session_count = 0;
  std::optional<std::string> last_session_at;
};

// Describes one cluster of near-duplicate prompts: a representative text, examples of it, and
// counts across projects.
struct PromptCluster {
  std::string cluster_id;
  std::string representative;
  std::vector<std::string> examples;
  uint64_t occurrences = 0;
  uint64_t project_count = 0;
  // A cluster built without naming a backend reports "minhash".
  std::string backend = "minhash";
};

struct SkillUsageProject {
  std::string project_path;
  int64_t invocations = 0;
  std::optional<std::string> last_invoked_at;
};

// Usage summed over all projects, with a breakdown in projects. The totals are signed, while the
// project count is unsigned.
struct SkillUsageStat {
  std::string skill_id;
  int64_t total_invocations = 0;
  uint64_t project_count = 0;
  std::optional<std::string> last_invoked_at;
  std::vector<SkillUsageProject> projects;
};

// All five fields are text, including the id and the created_at timestamp.
struct ProjectPromptRow {
  std::string id, provider, content_preview, content_full, created_at;
};

struct ProviderCount {
  std::string provider;
  int64_t session_count = 0;
  int64_t prompt_count = 0;
  std::optional<std::string> last_active_at;
};

struct ProjectDailyActivity {
  std::string date, provider;
  int64_t event_count = 0;
};

struct ProjectSessionsSummary {
  std::string project_path;
  std::vector<ProviderCount> per_provider_counts;
  std::vector<ProjectDailyActivity> daily_activity;
};

struct OverlapPrompt {
  std::string content_hash;
  std::string representative;
  std::vector<std::string> providers;
  int64_t occurrences = 0;
};

struct SessionDriftHint {
  // Every field is text, kind included, so callers compare kinds by string.
  std::string skill_id, file_path, last_invoked_at, last_invocation_hash, current_hash, kind;
};

// In skill_recommendations the first four fields come from the grouped prompt rows. suggested_name
// is filled only for groups that pass the minimum.
struct SessionSkillRecommendation {
  std::string prompt;
  int64_t occurrences = 0;
  std::vector<std::string> providers;
  std::string last_seen_at;
  std::string suggested_name;
};

// The overloads are declared in the records' namespace, so assigning a record to a Json finds them
// by argument-dependent lookup.
void to_json(Json& j, const SessionIngestReport& v);
void to_json(Json& j, const SessionIngestProgress& v);
void to_json(Json& j, const DiscoveredProject& v);
void to_json(Json& j, const PromptCluster& v);
void to_json(Json& j, const SkillUsageProject& v);
void to_json(Json& j, const SkillUsageStat& v);
void to_json(Json& j, const ProjectPromptRow& v);
void to_json(Json& j, const ProviderCount& v);
void to_json(Json& j, const ProjectDailyActivity& v);
void to_json(Json& j, const ProjectSessionsSummary& v);
void to_json(Json& j, const OverlapPrompt& v);
void to_json(Json& j, const SessionDriftHint& v);
void to_json(Json& j, const SessionSkillRecommendation& v);

}  // namespace dm::sessions
