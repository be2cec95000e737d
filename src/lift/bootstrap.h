// Project bootstrap for the add-project wizard: the built-in stack presets the interface uses
// to suggest a stack, and the set-up of a project folder for the chosen assistants (their
// folders and a starter context file each). Files are created exclusively and never through a
// link, so an existing file is never overwritten.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::lift {

struct StackPreset {
  std::string id;
  std::string name;
  std::string icon;
  std::string description;
  std::vector<std::string> detection_files;
  std::vector<std::string> detection_keywords;
  std::vector<std::string> suggested_skills;
};

struct BootstrapConfig {
  std::string project_path;
  std::string project_name;
  std::string project_description;
  std::vector<std::string> providers;
  std::optional<std::string> stack_preset;
  std::vector<std::string> skill_ids;
  std::string conventions;
};

struct BootstrapResult {
  std::vector<std::string> directories_created;
  std::vector<std::string> files_created;
  int32_t skills_deployed = 0;
  bool success = true;
  std::string message;
};

void to_json(Json& j, const StackPreset& v);
void from_json(const Json& j, BootstrapConfig& v);
void to_json(Json& j, const BootstrapResult& v);

std::vector<StackPreset> get_stack_presets_cmd();

// The context file a provider gets, or none for a provider without one.
struct ContextTemplate {
  std::string rel_path;
  std::string text;
};
std::optional<ContextTemplate> bootstrap_context_file(const std::string& provider, const BootstrapConfig& config);

// The folder passes the path guard (it may not exist yet); throws CommandError.
BootstrapResult bootstrap_project(AppState& state, AppHandle& app, const BootstrapConfig& config);

// The same on a folder already resolved.
BootstrapResult bootstrap_folder(const std::filesystem::path& project_dir, const BootstrapConfig& config);

void register_bootstrap_commands(CommandTable& table);

}  // namespace dm::lift
