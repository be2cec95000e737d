// New projects from boilerplates: any folder can be the template of a new project. Its text
// files may hold {{NAME}} placeholders; the folder is copied into the new project's folder with
// the placeholders filled in, library artifacts are deployed into it for the chosen assistants
// through the shared deploy routine, and the folder is registered as a deployment project.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/command_table.h"
#include "deploy/records.h"
#include "util/json.h"

namespace dm {

struct BoilerplateVariable {
  std::string name;
  std::vector<std::string> files;
};

struct BoilerplateRequest {
  std::string boilerplate_path;
  std::string dest_path;
  std::string project_name;
  std::vector<std::string> artifact_ids;
  std::vector<std::string> platforms;
  std::vector<std::pair<std::string, std::string>> variables;
  bool overwrite = false;
};

struct BoilerplateResult {
  Project project;
  uint64_t files_copied = 0;
  uint64_t artifacts_deployed = 0;
  std::vector<std::string> failures;
};

void to_json(Json& j, const BoilerplateVariable& v);
void from_json(const Json& j, BoilerplateRequest& v);
void to_json(Json& j, const BoilerplateResult& v);

// One entry of a boilerplate walk, its path relative to the boilerplate folder.
struct BoilerplateEntry {
  enum class Kind { Folder, File, Link, Special };
  std::string rel_path;
  Kind kind;
};

// Every entry below `root` at any depth, in byte order of names within each folder, a folder
// before its contents. Links are listed, never followed; anything named ".git" is left out with
// everything below it; a folder that cannot be listed gives no entries.
std::vector<BoilerplateEntry> walk_boilerplate(const std::filesystem::path& root);

std::vector<BoilerplateVariable> detect_boilerplate_variables(const std::string& boilerplate_path);

// Counts of the copy step alone (without deploys or registration).
struct BoilerplateCopy {
  uint64_t files_copied = 0;
  std::vector<std::string> skipped;  // texts for entries that were not copied
};

// Checks the destination and copies the boilerplate into it; throws CommandError with the
// command's texts. `values` fill the placeholders (a name given twice keeps its last value).
BoilerplateCopy copy_boilerplate(const std::string& boilerplate_path, const std::string& dest_path,
                                 const std::vector<std::pair<std::string, std::string>>& values, bool overwrite);

BoilerplateResult create_project_from_boilerplate(AppState& state, const BoilerplateRequest& req);

void register_boilerplate_commands(CommandTable& table);

}  // namespace dm
