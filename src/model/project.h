// Records of the project side: registered projects, portfolio projects and their todos,
// tracked artifact files and drift events. Field order is serialisation order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/time.h"

namespace dm {

// One skill attached to a Project, with the version recorded for it and a pinned flag.
struct ProjectSkill {
  std::string skill_id;
  std::string version;
  bool pinned = false;
};

struct Project {
  std::string id;
  std::string name;
  std::string path;
  std::string platform;
  std::vector<ProjectSkill> skills;
  // Project keeps its creation time as UtcTime; the other records here carry their timestamps as
  // plain strings.
  UtcTime created_at;
};

struct V2Project {
  std::string id;
  std::string name;
  std::string path;
  bool has_git = false;
  // The providers stay as raw JSON text; nothing in this record parses them.
  std::string providers_json;
  int32_t total_artifacts = 0;
  // Optional, so having no score stays distinct from a score of 0.
  std::optional<int32_t> health_score;
  std::string last_scanned;
  std::string created_at;
};

struct TodoItem {
  std::string id;
  std::string project_id;
  std::string title;
  bool done = false;
  int32_t priority = 0;
  std::string created_at;
  std::string updated_at;
};

struct InventoryItem {
  std::string id;
  std::string project_id;
  std::string provider;
  std::string artifact_type;
  std::string rel_path;
  std::string abs_path;
  // Lift and shift compares only items with included set: ComparedProject holds the key and hash
  // of each included item.
  bool included = true;
  std::string content_hash;
  int64_t size_bytes = 0;
  std::string last_seen_at;
  std::string added_at;
  // content_text is optional and content_too_large is a separate flag; lift and shift carries a
  // file's text whole or marks it too large, never cut.
  std::optional<std::string> content_text;
  bool content_too_large = false;
};

struct DriftEvent {
  std::string id;
  std::string inventory_item_id;
  std::string project_id;
  std::string rel_path;
  std::string kind;
  std::string detected_at;
  std::optional<std::string> resolved_at;
  std::optional<std::string> resolution;
  std::optional<std::string> prev_hash;
  std::optional<std::string> new_hash;
  std::optional<std::string> new_text;
  // new_too_large pairs with new_text the way content_too_large pairs with content_text.
  bool new_too_large = false;
};

// One deployment_log row as the project's history lists it.
struct DeploymentRow {
  std::string skill_id;
  std::string skill_name;
  std::string platform;
  std::string version;
  std::string action;
  std::string created_at;
};

void to_json(Json& j, const ProjectSkill& v);
void to_json(Json& j, const Project& v);
void to_json(Json& j, const V2Project& v);
void to_json(Json& j, const TodoItem& v);
void to_json(Json& j, const InventoryItem& v);
void to_json(Json& j, const DriftEvent& v);

}  // namespace dm
