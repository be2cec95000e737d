// The read side of session analytics, and the project matching every per-project query uses.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/guarded_paths.h"
#include "sessions/records.h"
#include "util/json_writer.h"

namespace dm::db {
class Connection;
}

namespace dm::sessions {

// The path without "-", "/", "\" and "_", lower-cased with the Unicode mapping.
std::string project_match_key(std::string_view path);

// Installs the SQL function session_project_key(text), the same key computed in the database.
void install_project_key_function(db::Connection& conn);

// "session_project_key(project_path)": the stored side of the match, bound against ?1.
inline constexpr std::string_view kProjectMatchExpr = "session_project_key(project_path)";

std::vector<SkillUsageStat> skill_usage_stats(db::Connection& conn);
std::vector<ProjectPromptRow> project_recent_prompts(db::Connection& conn, const std::string& project_path,
                                                     std::optional<int64_t> limit);
// The same rows written straight to JSON text: byte for byte dump_json of the records.
JsonText project_recent_prompts_json(db::Connection& conn, const std::string& project_path,
                                     std::optional<int64_t> limit);
ProjectSessionsSummary project_sessions_summary(db::Connection& conn, const std::string& project_path);
std::vector<OverlapPrompt> project_cross_tool_overlap(db::Connection& conn, const std::string& project_path);

// Clusters of near-duplicate prompts.
std::vector<PromptCluster> recluster(db::Connection& conn, const std::string& backend, int64_t min_occurrences);
std::vector<PromptCluster> stored_clusters(db::Connection& conn, int64_t min_occurrences);

// Skill files edited or gone since their latest hashed invocation. The rows are read under the
// database lock; the files are hashed after it is released, each judged by the path guard and
// read through the door below the allowed root that holds it. A file that cannot be read there
// (gone, outside every project and assistant folder, behind a link that leads out, not a
// regular file) counts as missing.
struct LatestHashedUse {
  std::string skill, at, hash;
};
std::vector<LatestHashedUse> latest_hashed_uses(db::Connection& conn);
std::vector<SessionDriftHint> session_drift_hints(const std::vector<LatestHashedUse>& uses,
                                                  const std::map<std::string, std::string>& skill_files,
                                                  const GuardedRoots& guard);
// The digest an acknowledgement records: read before the lock is taken, as the hints read it.
// Throws "read {path}: {reason}".
std::string acknowledged_digest(const std::string& file_path, const GuardedRoots& guard);
void acknowledge_drift(db::Connection& conn, const std::string& skill_id, const std::string& project_path,
                       const std::string& file_path, const std::string& digest);

// Repeated prompts of a project offered as new skills.
std::vector<std::string> title_words(std::string_view text);
std::string suggest_skill_name(std::string_view text);
std::vector<SessionSkillRecommendation> skill_recommendations(db::Connection& conn, const std::string& project_path,
                                                              std::optional<int64_t> min_occurrences);

}  // namespace dm::sessions
