// Where an imported library record came from on GitHub, stored as compact JSON in the
// `github_coords_json` column of `skills`, and the rows that carry it.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "util/json.h"

namespace dm::github {

struct GitHubCoords {
  std::string owner;
  std::string repo;
  std::string git_ref;  // "main" when the stored text lacks it
  std::string path;
  std::string blob_sha;
  // The upstream text last taken in (at import, and again after an applied update).
  std::string imported_raw_content;
};

struct TrackedSkill {
  std::string id;
  std::string name;
  GitHubCoords coords;
};

void to_json(Json& j, const GitHubCoords& c);
void to_json(Json& j, const TrackedSkill& t);

std::string serialize_github_coords(const GitHubCoords& coords);
// Throws DbError "Serialization error: {}" for a text that is not JSON of the coordinates' shape.
GitHubCoords parse_github_coords(std::string_view text);

// Every record whose coordinate text decodes, in SQLite's order; the others are left out.
std::vector<TrackedSkill> list_tracked_skills(db::Connection& c);

// The stored coordinates of one record: none when the record is missing or carries none (NULL
// or empty text). Throws DbError (a text that does not decode: "Serialization error: {}").
std::optional<GitHubCoords> find_github_coords(db::Connection& c, std::string_view skill_id);

void set_github_coords(db::Connection& c, std::string_view skill_id, const GitHubCoords& coords);

}  // namespace dm::github
