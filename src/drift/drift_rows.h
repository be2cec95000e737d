// Row functions over drift events.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "drift/records.h"

namespace dm::db {

inline constexpr std::string_view kDriftColumns =
    "id, inventory_item_id, project_id, rel_path, kind, detected_at, resolved_at, resolution, prev_hash, new_hash, "
    "new_text, new_too_large";

// Drift events.
DriftEvent get_drift_event(Connection& c, std::string_view event_id);
std::vector<DriftEvent> list_drift_events(Connection& c, const std::optional<std::string>& project_id,
                                          bool only_unresolved);
DriftEvent insert_drift_event(Connection& c, std::string_view inventory_item_id, std::string_view project_id,
                              std::string_view rel_path, std::string_view kind,
                              const std::optional<std::string>& prev_hash, const std::optional<std::string>& new_hash,
                              const std::optional<std::string>& new_text, bool new_too_large);

DriftEvent map_drift_row(const Statement& row);

}  // namespace dm::db
