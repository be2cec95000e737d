/*
 * Merges ingest reports and turns each session record into a JSON object. Every to_json overload
 * replaces j with a new empty object, then writes one key per field under the field's own name.
 * Optional fields go through optional_json rather than direct assignment. Nested records and
 * vectors of records are converted through the other overloads in this file, so each record type
 * has one serialised shape wherever it appears.
 */
#include "sessions/records.h"

namespace dm::sessions {

// Counters add field by field. Errors from other are appended after this report's own, so merging
// reports in run order keeps the errors in run order.
void SessionIngestReport::add(const SessionIngestReport& other) {
  transcripts_seen += other.transcripts_seen;
  transcripts_new_or_changed += other.transcripts_new_or_changed;
  invocations_recorded += other.invocations_recorded;
  prompts_recorded += other.prompts_recorded;
  errors.insert(errors.end(), other.errors.begin(), other.errors.end());
}

void to_json(Json& j, const SessionIngestReport& v) {
  // Resetting j first drops any keys that a value already held by the caller had.
  j = Json::object();
  j["transcripts_seen"] = v.transcripts_seen;
  j["transcripts_new_or_changed"] = v.transcripts_new_or_changed;
  j["invocations_recorded"] = v.invocations_recorded;
  j["prompts_recorded"] = v.prompts_recorded;
  j["errors"] = v.errors;
}

void to_json(Json& j, const SessionIngestProgress& v) {
  j = Json::object();
  j["provider"] = v.provider;
  j["transcripts_seen"] = v.transcripts_seen;
  j["transcripts_total"] = v.transcripts_total;
  j["invocations_recorded"] = v.invocations_recorded;
  j["prompts_recorded"] = v.prompts_recorded;
  // current_project may be absent; it is the only optional field in the progress record.
  j["current_project"] = optional_json(v.current_project);
  j["done"] = v.done;
}

void to_json(Json& j, const DiscoveredProject& v) {
  j = Json::object();
  j["project_path"] = v.project_path;
  j["encoded_dir"] = v.encoded_dir;
  j["path_exists"] = v.path_exists;
  j["session_count"] = v.session_count;
  // last_session_at is optional, since a project can be discovered with no dated session.
  j["last_session_at"] = optional_json(v.last_session_at);
}

void to_json(Json& j, const PromptCluster& v) {
  j = Json::object();
  j["cluster_id"] = v.cluster_id;
  j["representative"] = v.representative;
  // A vector of strings becomes a JSON array of strings, in the order given.
  j["examples"] = v.examples;
  j["occurrences"] = v.occurrences;
  j["project_count"] = v.project_count;
  j["backend"] = v.backend;
}

void to_json(Json& j, const SkillUsageProject& v) {
  j = Json::object();
  j["project_path"] = v.project_path;
  j["invocations"] = v.invocations;
  j["last_invoked_at"] = optional_json(v.last_invoked_at);
}

void to_json(Json& j, const SkillUsageStat& v) {
  j = Json::object();
  j["skill_id"] = v.skill_id;
  j["total_invocations"] = v.total_invocations;
  j["project_count"] = v.project_count;
  j["last_invoked_at"] = optional_json(v.last_invoked_at);
  // Each element is written by the SkillUsageProject overload above, so the nested objects carry
  // the same five keys used there.
  j["projects"] = v.projects;
}

void to_json(Json& j, const ProjectPromptRow& v) {
  j = Json::object();
  j["id"] = v.id;
  j["provider"] = v.provider;
  j["content_preview"] = v.content_preview;
  j["content_full"] = v.content_full;
  j["created_at"] = v.created_at;
}

void to_json(Json& j, const ProviderCount& v) {
  j = Json::object();
  j["provider"] = v.provider;
  j["session_count"] = v.session_count;
  j["prompt_count"] = v.prompt_count;
  j["last_active_at"] = optional_json(v.last_active_at);
}

void to_json(Json& j, const ProjectDailyActivity& v) {
  j = Json::object();
  j["date"] = v.date;
  j["provider"] = v.provider;
  j["event_count"] = v.event_count;
}

void to_json(Json& j, const ProjectSessionsSummary& v) {
  j = Json::object();
  j["project_path"] = v.project_path;
  // Both vectors are converted element by element through the ProviderCount and
  // ProjectDailyActivity overloads.
  j["per_provider_counts"] = v.per_provider_counts;
  j["daily_activity"] = v.daily_activity;
}

void to_json(Json& j, const OverlapPrompt& v) {
  j = Json::object();
  j["content_hash"] = v.content_hash;
  j["representative"] = v.representative;
  // providers is a list of names. It can hold several entries for one prompt hash.
  j["providers"] = v.providers;
  j["occurrences"] = v.occurrences;
}

void to_json(Json& j, const SessionDriftHint& v) {
  j = Json::object();
  j["skill_id"] = v.skill_id;
  j["file_path"] = v.file_path;
  j["last_invoked_at"] = v.last_invoked_at;
  j["last_invocation_hash"] = v.last_invocation_hash;
  j["current_hash"] = v.current_hash;
  // kind is written as plain text, exactly as it is stored in the hint.
  j["kind"] = v.kind;
}

void to_json(Json& j, const SessionSkillRecommendation& v) {
  j = Json::object();
  j["prompt"] = v.prompt;
  j["occurrences"] = v.occurrences;
  j["providers"] = v.providers;
  j["last_seen_at"] = v.last_seen_at;
  j["suggested_name"] = v.suggested_name;
}

}  // namespace dm::sessions
