// Bringing a project's tracked artifact files into the library: conflicts with library
// skills of the same name, and the import, replace, keep-both or skip of each item.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::projects {

struct FieldDiff {
  std::string field;     // "body" or "description"
  std::string local;     // the library's value
  std::string incoming;  // the file's value
};

struct LibraryConflict {
  std::string inventory_item_id;
  std::string local_skill_id;
  std::string artifact_name;
  std::vector<FieldDiff> field_diffs;
};

struct SyncResolution {
  std::string item_id;
  std::string action;  // "import", "replace", "keep_both" or "skip"
};

struct SyncPlan {
  std::vector<std::string> item_ids;
  std::vector<SyncResolution> resolutions;
};

struct LibrarySyncResult {
  uint32_t imported_count = 0;
  uint32_t replaced_count = 0;
  uint32_t kept_both_count = 0;
  uint32_t skipped_count = 0;
  std::vector<std::string> errors;
};

void to_json(Json& j, const FieldDiff& d);
void to_json(Json& j, const LibraryConflict& c);
void to_json(Json& j, const LibrarySyncResult& r);
void from_json(const Json& j, SyncResolution& r);
void from_json(const Json& j, SyncPlan& p);

// What a file brings to the library.
struct IncomingArtifact {
  std::string name;         // frontmatter name, else the file stem ("SKILL" files: their folder's name)
  std::string description;  // frontmatter description, else the first heading of the body
  std::string body;         // the text without its frontmatter
};

// The first line that is neither blank nor "---", without its leading "#"s, trimmed.
std::string first_heading_title(std::string_view text);
// At most 4000 bytes unchanged; a longer text cut at a character boundary, then "…".
std::string truncate_preview(std::string_view text);
// The artifact's name, description and body from its relative path and file text.
IncomingArtifact incoming_artifact(std::string_view rel_path, std::string_view abs_path, std::string_view text);

// Commands (asynchronous). Files are read outside the database lock, through the path
// guard and only when they are regular files; credential files are never read.
std::vector<LibraryConflict> detect_library_conflicts(AppState& state, const AppHandle& app,
                                                      const std::vector<std::string>& item_ids);
LibrarySyncResult sync_to_library(AppState& state, const AppHandle& app, const SyncPlan& plan);

void register_library_sync_commands(CommandTable& table);

}  // namespace dm::projects
