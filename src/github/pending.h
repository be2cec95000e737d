// Pending updates as the interface sees them: the list, a preview beside the library text, and
// applying (into the library, then redeployed to chosen projects) or dismissing one.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "github/pending_rows.h"
#include "util/json.h"

namespace dm::github {

struct DeployedProject {
  std::string project_id;
  std::string project_name;
  std::string project_path;
  bool pinned = false;
};

struct UpdatePreview {
  std::string skill_id;
  std::string skill_name;
  std::string current_raw_content;
  std::string upstream_raw_content;
  bool user_diverged = false;
  std::vector<DeployedProject> deployed_to_projects;
};

struct SkippedProject {
  std::string project_id;
  std::string reason;
};

struct ApplyUpdateReport {
  std::string skill_id;
  bool inventory_updated = false;
  std::vector<std::string> projects_updated;
  std::vector<SkippedProject> projects_skipped;
  std::optional<std::string> backup_version_id;
};

void to_json(Json& j, const DeployedProject& v);
void to_json(Json& j, const UpdatePreview& v);
void to_json(Json& j, const SkippedProject& v);
void to_json(Json& j, const ApplyUpdateReport& v);

std::vector<PendingUpdate> list_pending_updates(AppState& state);
UpdatePreview get_update_preview(AppState& state, const std::string& skill_id);
ApplyUpdateReport apply_update(AppState& state, const std::string& skill_id, bool update_inventory,
                               const std::vector<std::string>& project_ids, bool include_pinned);
void dismiss_update(AppState& state, const std::string& skill_id);

}  // namespace dm::github
