// The fix planner: one health finding, by rule id, turned into planned file changes in the
// project folder (new files from templates, an addition to .gitignore, rule files derived
// from skills, or a split of an oversized .cursorrules). Previewing plans only; applying
// plans again and writes through the path guard and the door to project files, creating new
// files exclusively and never following a link out of the project.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/project_files.h"

namespace dm {
class AppHandle;
}

namespace dm::health {

struct FileChange {
  std::string path;    // relative; a trailing "/" with an empty `after` is a folder to create
  std::string action;  // create, append or overwrite
  std::optional<std::string> before;
  std::string after;
};

struct FixPreview {
  std::string rule_id;
  std::string description;
  std::vector<FileChange> changes;
  std::vector<std::string> post_apply_notes;
};

// The plan for an existing folder, every file it reads read through the door (a link inside
// the project followed, one leading out, a FIFO or a file too large stops the plan with the
// door's words); throws CommandError with the planner's texts. The path form opens the folder
// where it resolves, with no guard.
FixPreview plan_health_fix(const ProjectFolder& project, const std::string& rule_id);
FixPreview plan_health_fix(const std::filesystem::path& project_dir, const std::string& rule_id);

// Carries out a plan's changes in order in the opened folder, stopping at the first failure;
// returns "Applied {} change(s): {}". Writes go through the door: a link inside the project is
// written through to its target and stays a link, one leading out is refused. `app`, when
// given, also refuses the application's own files. `written`, when given, receives each file
// change once its bytes are written (also when a later change fails). `look`, when given, looks
// at each file a change replaces right before the rename. The path form opens the folder where
// it resolves.
std::string apply_fix_changes(const ProjectFolder& project, const FixPreview& plan, const AppHandle* app = nullptr,
                              std::vector<const FileChange*>* written = nullptr, const ReplaceLook* look = nullptr);
std::string apply_fix_changes(const std::filesystem::path& root, const FixPreview& plan);

void to_json(Json& j, const FileChange& c);
void to_json(Json& j, const FixPreview& p);

// Both open the folder once and judge it by the project-folder rule where it was opened;
// applying also needs it under the path guard.
FixPreview preview_health_fix(AppHandle& app, const std::string& project_path, const std::string& rule_id);
std::string apply_health_fix(AppHandle& app, const std::string& project_path, const std::string& rule_id);
}  // namespace dm::health
