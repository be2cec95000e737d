/*
 * Writes projects and skill assignments as JSON objects; a project nests its skills as an array
 * and gives its creation time as RFC 3339 text.
 */
#include "deploy/records.h"

namespace dm::deploy {

void to_json(Json& j, const ProjectSkill& v) {
  j = Json::object();
  j["skill_id"] = v.skill_id;
  j["version"] = v.version;
  j["pinned"] = v.pinned;
}

void to_json(Json& j, const Project& v) {
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["path"] = v.path;
  j["platform"] = v.platform;
  j["skills"] = v.skills;
  j["created_at"] = format_rfc3339(v.created_at);
}

}  // namespace dm::deploy
