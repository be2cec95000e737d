/*
 * Converts GitHub coordinates to and from the compact JSON in the skills table's
 * github_coords_json column, and reads and writes that column. Writing goes through
 * serialize_github_coords and reading through parse_github_coords, so both sides share one format.
 * Any error while decoding becomes a DbError serialization error.
 */
#include "github/coords.h"

#include "app/command_table.h"
#include "db/rows.h"
#include "util/errors.h"

namespace dm::github {

void to_json(Json& j, const GitHubCoords& c) {
  j = Json::object();
  j["owner"] = c.owner;
  j["repo"] = c.repo;
  j["git_ref"] = c.git_ref;
  j["path"] = c.path;
  j["blob_sha"] = c.blob_sha;
  j["imported_raw_content"] = c.imported_raw_content;
}

void to_json(Json& j, const TrackedSkill& t) {
  j = Json::object();
  j["id"] = t.id;
  j["name"] = t.name;
  j["coords"] = t.coords;
}

std::string serialize_github_coords(const GitHubCoords& coords) { return dump_json(Json(coords)); }

GitHubCoords parse_github_coords(std::string_view text) {
  try {
    const Json j = Json::parse(text);
    args::require_object(j, "GitHubCoords");
    GitHubCoords c;
    args::read_member(j, "owner", c.owner);
    args::read_member(j, "repo", c.repo);
    // A missing or null git_ref reads as main. For example,
    // {"owner":"a","repo":"b","git_ref":null,...} decodes with git_ref main.
    if (auto it = j.find("git_ref"); it != j.end() && !it->is_null())
      c.git_ref = args::decode<std::string>(*it);
    else
      c.git_ref = "main";
    args::read_member(j, "path", c.path);
    args::read_member(j, "blob_sha", c.blob_sha);
    args::read_member(j, "imported_raw_content", c.imported_raw_content);
    return c;
  } catch (const Json::exception& e) {
    throw DbError::serialization(args::strip_json_prefix(e.what()));
  } catch (const CommandError& e) {
    throw DbError::serialization(e.what());
  }
}

std::vector<TrackedSkill> list_tracked_skills(db::Connection& c) {
  auto stmt = c.prepare(
      "SELECT id, name, github_coords_json FROM skills WHERE github_coords_json IS NOT NULL AND github_coords_json != "
      "''");
  std::vector<TrackedSkill> out;
  // A record whose coordinates cannot be read is not tracked.
  db::for_each_readable_row(stmt, "tracked records", [&](const db::Statement& row) {
    TrackedSkill t;
    t.id = row.text(0);
    t.name = row.text(1);
    t.coords = parse_github_coords(row.text(2));
    out.push_back(std::move(t));
  });
  return out;
}

std::optional<GitHubCoords> find_github_coords(db::Connection& c, std::string_view skill_id) {
  auto stmt = c.prepare("SELECT github_coords_json FROM skills WHERE id = ?1");
  stmt.bind(1, skill_id);
  // A missing row and a row without coordinates both give nullopt; only text that fails to decode
  // throws.
  if (!stmt.step()) return std::nullopt;
  const auto text = stmt.optional_text(0);
  if (!text || text->empty()) return std::nullopt;
  return parse_github_coords(*text);
}

void set_github_coords(db::Connection& c, std::string_view skill_id, const GitHubCoords& coords) {
  // An id that matches no row updates nothing.
  c.prepare("UPDATE skills SET github_coords_json = ?1 WHERE id = ?2")
      .bind_all(serialize_github_coords(coords), skill_id)
      .execute();
}

}  // namespace dm::github
