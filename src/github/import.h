// Importing skills from a GitHub repository: list the candidate files with their text, then
// turn the ones the user picked into library records that remember their origin.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "github/client.h"
#include "library/records.h"
#include "util/json.h"

namespace dm::github {

struct DetectedSkill {
  std::string name;
  std::string path;
  std::string content;
  float confidence = 0;
  std::string detected_type;
  std::optional<std::string> sha;
  std::optional<std::string> git_ref;
};

void to_json(Json& j, const DetectedSkill& d);
void from_json(const Json& j, DetectedSkill& d);

// The record an imported file becomes, before it is stored.
struct ImportedRecord {
  std::string name;
  std::string description;
  std::string body;
  std::vector<std::string> platforms;
  std::vector<std::string> triggers;
  std::vector<std::string> tags;
};

// Reads a downloaded file the way an import does (frontmatter through the library's YAML
// reader, or the whole text as the body). Throws std::runtime_error ("Empty YAML", or the
// YAML reader's text).
ImportedRecord parse_imported_content(std::string_view path, std::string_view repo, std::string_view content);

// The library text an unedited import of `coords` has: what the import stored for it.
std::optional<std::string> imported_library_form(const GitHubCoords& coords);

// The candidates of a repository, listed and downloaded with `client`.
std::vector<DetectedSkill> detect_repository_skills(Client& client, std::string_view url);

// Stores the picked candidates on a connection the caller holds.
std::vector<library::SkillMeta> store_selected_skills(db::Connection& c, const Endpoints& endpoints,
                                                      const std::vector<DetectedSkill>& skills,
                                                      std::string_view source_url);

std::vector<DetectedSkill> import_from_github(AppState& state, const std::string& url);
std::vector<library::SkillMeta> import_selected_skills(AppState& state, const std::vector<DetectedSkill>& skills,
                                                       const std::string& source_url);
std::vector<std::string> list_github_skill_ids(AppState& state);

}  // namespace dm::github
