// Records of the portfolio: portfolio projects, their todos and tracked artifact files.
// Field order is serialisation order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace dm::projects {

struct PortfolioProject {
  std::string id;
  std::string name;
  std::string path;
  bool has_git = false;
  std::string providers_json;
  int32_t total_artifacts = 0;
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
  bool included = true;
  std::string content_hash;
  int64_t size_bytes = 0;
  std::string last_seen_at;
  std::string added_at;
  std::optional<std::string> content_text;
  bool content_too_large = false;
  // Not listed: the file is missing and the user resolved its deletion, so while it stays
  // missing no check raises that deletion again. Read by the drift check's own query only.
  bool missing_accepted = false;
};

void to_json(Json& j, const PortfolioProject& v);
void to_json(Json& j, const TodoItem& v);
void to_json(Json& j, const InventoryItem& v);

}  // namespace dm::projects
