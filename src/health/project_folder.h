// The project folder a health command is asked about, checked before anything is read, and
// opened through the door to project files.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/app_state.h"
#include "util/project_files.h"

namespace dm::health {

// The folder of a path text from the interface. Throws CommandError: a NUL byte is refused,
// a relative path gives "Path is not absolute: {}", a missing one `missing_text` with the
// path as given (each command has its own wording), a file "Path is not a folder: {}".
std::filesystem::path checked_project_folder(std::string_view path_text,
                                             std::string_view missing_text = "Path does not exist: {}");

// The same folder opened through the door under the project-folder rule: a folder the rule
// refuses (a system folder, the home or data folder) fails with "Refused to use {} as a project
// folder: {}". Throws CommandError or ProjectFileError.
ProjectFolder open_checked_project(std::string_view path_text, const ProjectFolderRule& rule,
                                   std::string_view missing_text = "Path does not exist: {}");

// A folder whose place is judged already, opened through the door where its path resolves.
// Throws ProjectFileError.
ProjectFolder open_folder_as_given(const std::filesystem::path& folder);

// The project-folder rule of the application: its home and data folder.
ProjectFolderRule folder_rule_of(const AppState& state);

}  // namespace dm::health
