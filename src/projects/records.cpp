/*
 * Turns the three portfolio records into JSON objects with one key per field, named as the field.
 * Optional fields go through optional_json instead of being assigned directly.
 */
#include "projects/records.h"

namespace dm::projects {

void to_json(Json& j, const PortfolioProject& v) {
  // Resetting to an empty object drops whatever the caller's Json held before.
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["path"] = v.path;
  j["has_git"] = v.has_git;
  j["providers_json"] = v.providers_json;
  j["total_artifacts"] = v.total_artifacts;
  j["health_score"] = optional_json(v.health_score);
  j["last_scanned"] = v.last_scanned;
  j["created_at"] = v.created_at;
}

void to_json(Json& j, const TodoItem& v) {
  j = Json::object();
  j["id"] = v.id;
  j["project_id"] = v.project_id;
  j["title"] = v.title;
  j["done"] = v.done;
  j["priority"] = v.priority;
  j["created_at"] = v.created_at;
  j["updated_at"] = v.updated_at;
}

// missing_accepted is left out of the output, since only the drift check's own query reads it.
void to_json(Json& j, const InventoryItem& v) {
  j = Json::object();
  j["id"] = v.id;
  j["project_id"] = v.project_id;
  j["provider"] = v.provider;
  j["artifact_type"] = v.artifact_type;
  j["rel_path"] = v.rel_path;
  j["abs_path"] = v.abs_path;
  j["included"] = v.included;
  j["content_hash"] = v.content_hash;
  j["size_bytes"] = v.size_bytes;
  j["last_seen_at"] = v.last_seen_at;
  j["added_at"] = v.added_at;
  j["content_text"] = optional_json(v.content_text);
  j["content_too_large"] = v.content_too_large;
}

}  // namespace dm::projects
