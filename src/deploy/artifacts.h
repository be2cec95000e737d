// Commands on artifact files inside projects and the assistants' home folders: read and edit
// one file, list a project's context files, preview a compiled skill, collect files into the
// library, deploy a skill into any allowed folder and copy one artifact into another project.
// Every path from the interface passes the path guard; every write goes through atomic_write.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "context/context_files.h"
#include "library/records.h"
#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::deploy {

struct CompilePreview {
  std::string platform;
  std::string content;
  std::string file_name;
};

// One file to collect; the interface sends it with snake_case keys, all five required.
struct CollectItem {
  std::string file_path;
  std::string name;
  std::string description;
  std::vector<std::string> platforms;
  std::vector<std::string> tags;
};

struct CollectFailure {
  std::string name;
  std::string file_path;
  std::string error;
};

struct CollectBatchResult {
  std::vector<library::Skill> imported;
  std::vector<CollectFailure> failed;
};

struct DeployToPathResult {
  bool success = true;
  std::string path;
  std::string message;
};

void to_json(Json& j, const CompilePreview& v);
void from_json(const Json& j, CollectItem& v);
void to_json(Json& j, const CollectFailure& v);
void to_json(Json& j, const CollectBatchResult& v);
void to_json(Json& j, const DeployToPathResult& v);

// Provider and kind of an artifact file, judged from its (lower-cased) path.
std::string classify_artifact_provider(std::string_view path);
std::string classify_artifact_type(std::string_view path);

ArtifactContent read_artifact_content(AppState& state, const AppHandle& app, const std::string& file_path);
void write_artifact_content(AppState& state, AppHandle& app, const std::string& file_path, const std::string& content);
// The project's context files, then each link that leads out of the project where a file would
// have been taken, marked `skipped` with the reason.
std::vector<ArtifactContent> list_project_artifacts(AppState& state, const AppHandle& app,
                                                    const std::string& project_path);
CompilePreview compile_skill_preview(AppState& state, const std::string& skill_id, const std::string& platform);
library::Skill collect_artifact(AppState& state, const AppHandle& app, const std::string& file_path,
                                const std::string& name, const std::string& description,
                                const std::vector<std::string>& platforms, const std::vector<std::string>& tags);
CollectBatchResult collect_artifacts(AppState& state, const AppHandle& app, const std::vector<CollectItem>& items);
DeployToPathResult deploy_skill_to_path(AppState& state, AppHandle& app, const std::string& skill_id,
                                        const std::string& project_path, const std::string& platform);
DeployToPathResult copy_artifact(AppState& state, AppHandle& app, const std::string& source_path,
                                 const std::string& target_project_path, const std::string& target_provider);

void register_artifact_commands(CommandTable& table);

}  // namespace dm::deploy
