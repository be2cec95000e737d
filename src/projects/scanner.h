// Scanning folders for the assistants that use them and the artifact files they hold: one
// project folder, a tree of folders, and the assistants' user folders in the home folder.
// Scans only read. Everything a project scan reads, lists or looks at inside a project goes
// through the door to project files: a link is followed only while what it opens lies inside
// the project, only regular files are read, and the folder cannot be swapped out from under the
// scan. The root scan and the home-folder scan open their root once and walk below it by
// descriptor through the same door, never following links.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_handle.h"
#include "app/long_task.h"
#include "settings/providers.h"
#include "util/json.h"
#include "util/project_files.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::projects {

struct DetectedArtifact {
  std::string name;
  settings::ArtifactType artifact_type = settings::ArtifactType::Rule;
  std::string provider;
  std::string file_path;
  std::string content;
  float confidence = 0;
  uint64_t size_bytes = 0;
  std::optional<std::string> modified_at;
  // The file is larger than the 262144 bytes a result carries: `content` is empty and
  // `size_bytes` is the file's size.
  bool content_too_large = false;
};

struct DetectedProvider {
  std::string provider_id;
  std::string provider_name;
  std::string directory_path;
  uint64_t artifact_count = 0;
  std::vector<DetectedArtifact> artifacts;
  std::optional<std::string> last_modified;
};

struct ProjectScanResult {
  std::string project_path;
  std::string project_name;
  std::vector<DetectedProvider> providers;
  uint64_t total_artifacts = 0;
  bool has_git = false;
};

struct LlmRootScanResult {
  std::string provider_id;
  std::string provider_name;
  std::string root_path;
  std::vector<DetectedArtifact> artifacts;
  uint64_t artifact_count = 0;
};

// Confidences are 32-bit values written as their shortest decimal form (0.95, not
// 0.949999988079071). The records are read back strictly: a missing member fails with
// "missing field `name`" (optional members may be absent).
void to_json(Json& j, const DetectedArtifact& a);
void to_json(Json& j, const DetectedProvider& p);
void to_json(Json& j, const ProjectScanResult& r);
void to_json(Json& j, const LlmRootScanResult& r);
void from_json(const Json& j, DetectedArtifact& a);
void from_json(const Json& j, DetectedProvider& p);
void from_json(const Json& j, ProjectScanResult& r);

// The kind and confidence of an artifact file from its name, its extension (the text after
// the last dot of a name that does not start with its only dot) and the provider's id.
std::pair<settings::ArtifactType, float> classify_artifact_path(std::string_view file_name, std::string_view extension,
                                                                std::string_view provider_id);

// The extension as classify_artifact_path takes it, and the name without it ("unknown" for
// an empty name).
std::string_view file_extension(std::string_view file_name);
std::string file_stem(std::string_view file_name);

// The components of a path text: a leading "/" is a component of its own, separators
// collapse, "." is dropped except at the start ("/w//web/./x.md" is "/", "w", "web", "x.md").
std::vector<std::string_view> path_components(std::string_view path);
// The last component when it is a name ("proj" for "/work/proj/"); none for "/", "." or "..".
std::optional<std::string_view> path_file_name(std::string_view path);

// Folders the home-folder scan skips and never enters: dependency, build and cache folders.
bool is_pruned_folder_name(std::string_view name);

// The deepest root scan; a larger maxDepth is taken as this.
inline constexpr uint64_t kMaxRootScanDepth = 10;

// Commands. A NUL byte in a path is refused. A project folder is opened under `rule`: a folder
// the rule refuses (the file-system root, a system folder, the home or data folder) or a file
// scans as nothing detected, and nothing in it is read. The root scan refuses the file-system
// root, caps its depth, opens as a project only a folder whose listing names one of the
// assistants' folders or key files, reports each folder it examines to `task` (when given) and
// stops with "scan_root_directory cancelled" when the task is cancelled.
ProjectScanResult scan_project(const std::string& path, const ProjectFolderRule& rule);
std::vector<ProjectScanResult> scan_root_directory(const std::string& root_path, std::optional<uint64_t> max_depth,
                                                   const ProjectFolderRule& rule, LongTask* task = nullptr);

// The home-folder scan as one job, on the calling thread. Nothing when the home folder is unknown.
// Each user root is judged by `rule` where it is written and where it leads, and a refused one
// (a link to the home itself, to a system folder or to the data folder) is passed over like a
// missing one. It is opened once; everything below it is reached by descriptor, links inside
// the walk are not followed, and a key file that is a link leading out is not looked at.
std::vector<LlmRootScanResult> llm_root_scan_job(const ProjectFolderRule& rule);
// The display name of an artifact found under an assistant's user folder ("pdf" for
// .claude/skills/pdf/SKILL.md, "toolbox:pdf" inside the plugin toolbox).
std::string home_artifact_display_name(const std::filesystem::path& path);
// Runs the job on the runtime's blocking pool and waits for it; a job that dies fails with
// "scanner task panicked: {}".
std::vector<LlmRootScanResult> run_llm_root_scan(AppHandle& app);

void register_scanner_commands(CommandTable& table);

}  // namespace dm::projects
