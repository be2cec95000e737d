/*
 * Serialises the drift records into JSON objects whose keys are the field names, in each struct's
 * field order. Each overload starts from a fresh object, so assigning into an existing Json drops
 * whatever keys it held. Fields that may be absent (resolution times, hashes, captured texts) go
 * through optional_json.
 */
#include "drift/records.h"

namespace dm::drift {

void to_json(Json& j, const DriftEvent& v) {
  j = Json::object();
  j["id"] = v.id;
  j["inventory_item_id"] = v.inventory_item_id;
  j["project_id"] = v.project_id;
  j["rel_path"] = v.rel_path;
  j["kind"] = v.kind;
  j["detected_at"] = v.detected_at;
  j["resolved_at"] = optional_json(v.resolved_at);
  j["resolution"] = optional_json(v.resolution);
  j["prev_hash"] = optional_json(v.prev_hash);
  j["new_hash"] = optional_json(v.new_hash);
  j["new_text"] = optional_json(v.new_text);
  // new_too_large is always written, false included.
  j["new_too_large"] = v.new_too_large;
}

void to_json(Json& j, const DriftSummary& v) {
  j = Json::object();
  j["project_id"] = v.project_id;
  j["unresolved_count"] = v.unresolved_count;
}

void to_json(Json& j, const DriftDiff& v) {
  j = Json::object();
  j["event_id"] = v.event_id;
  j["rel_path"] = v.rel_path;
  j["kind"] = v.kind;
  j["prev_text"] = optional_json(v.prev_text);
  j["new_text"] = optional_json(v.new_text);
  j["prev_too_large"] = v.prev_too_large;
  j["new_too_large"] = v.new_too_large;
  j["prev_missing"] = v.prev_missing;
  j["detected_at"] = v.detected_at;
}

void to_json(Json& j, const UncheckedFile& v) {
  j = Json::object();
  j["rel_path"] = v.rel_path;
  j["reason"] = v.reason;
}

// The report's events and unchecked files are assigned as whole vectors, beside the count of files
// judged.
void to_json(Json& j, const DriftCheckReport& v) {
  j = Json::object();
  j["events"] = v.events;
  j["checked"] = v.checked;
  j["unchecked"] = v.unchecked;
}

}  // namespace dm::drift
