// A drift event: a tracked file that changed or vanished on disk. Field order is
// serialisation order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace dm {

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
  bool new_too_large = false;
};

void to_json(Json& j, const DriftEvent& v);

}  // namespace dm
