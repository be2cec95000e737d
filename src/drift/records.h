// A drift event: a tracked file that changed or vanished on disk. Field order is
// serialisation order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace dm::drift {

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

// Open events of one project, for the title bar's badge.
struct DriftSummary {
  std::string project_id;
  int64_t unresolved_count = 0;
};

// What an event changed: the last accepted text beside the text captured on disk.
struct DriftDiff {
  std::string event_id;
  std::string rel_path;
  std::string kind;
  std::optional<std::string> prev_text;
  std::optional<std::string> new_text;
  bool prev_too_large = false;
  bool new_too_large = false;
  bool prev_missing = false;
  std::string detected_at;  // when the text on disk was found (the event's detection)
};

// A tracked file a check could not look at, and why, in words.
struct UncheckedFile {
  std::string rel_path;
  std::string reason;
};

// What a check of one project's tracked files found: its open events after the check, how many
// tracked files it judged, and those it could not.
struct DriftCheckReport {
  std::vector<DriftEvent> events;
  int64_t checked = 0;
  std::vector<UncheckedFile> unchecked;
};

void to_json(Json& j, const DriftEvent& v);
void to_json(Json& j, const DriftSummary& v);
void to_json(Json& j, const DriftDiff& v);
void to_json(Json& j, const UncheckedFile& v);
void to_json(Json& j, const DriftCheckReport& v);

}  // namespace dm::drift
