// Records of registered projects: the project with its skill assignments, and one row of its
// deployment history. Field order is serialisation order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/time.h"

namespace dm::deploy {

struct ProjectSkill {
  std::string skill_id;
  std::string version;
  bool pinned = false;
};

struct Project {
  std::string id;
  std::string name;
  std::string path;
  std::string platform;
  std::vector<ProjectSkill> skills;
  UtcTime created_at;
};

// One deployment_log row as the project's history lists it.
struct DeploymentRow {
  std::string skill_id;
  std::string skill_name;
  std::string platform;
  std::string version;
  std::string action;
  std::string created_at;
  // The time of the file it logged, for a deployment that found the bytes in place but the time
  // moved: a file still at this time is the one it vouched for.
  std::optional<std::string> file_modified_at;
};

void to_json(Json& j, const ProjectSkill& v);
void to_json(Json& j, const Project& v);

}  // namespace dm::deploy
