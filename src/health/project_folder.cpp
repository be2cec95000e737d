/*
 * Checks a path text from the interface before anything under it is read, then opens it as a
 * project folder. checked_project_folder refuses, in order, a NUL byte, a relative path, a missing
 * path and a path that is not a folder. open_checked_project runs those checks and then opens the
 * folder under the rule.
 */
#include "health/project_folder.h"

#include <fmt/format.h>

#include "health/fs_probe.h"
#include "util/errors.h"
#include "util/path_guard.h"

namespace dm::health {

std::filesystem::path checked_project_folder(std::string_view path_text, std::string_view missing_text) {
  refuse_nul_in_path(path_text);
  const std::filesystem::path folder{std::string(path_text)};
  if (!folder.is_absolute()) throw CommandError(fmt::format("Path is not absolute: {}", path_text));
  if (!path_exists(folder)) throw CommandError(fmt::format(fmt::runtime(missing_text), path_text));
  if (!is_folder(folder)) throw CommandError(fmt::format("Path is not a folder: {}", path_text));
  return folder;
}

ProjectFolder open_checked_project(std::string_view path_text, const ProjectFolderRule& rule,
                                   std::string_view missing_text) {
  // The returned path is thrown away: the call is made only so that its errors are raised before
  // the rule's.
  checked_project_folder(path_text, missing_text);
  return ProjectFolder::open_project(path_text, rule, false);
}

ProjectFolder open_folder_as_given(const std::filesystem::path& folder) {
  // Falls back to the path as given when it cannot be canonicalized.
  return ProjectFolder::open_resolved(canonicalize_lenient(folder).value_or(folder), false, folder);
}

ProjectFolderRule folder_rule_of(const AppState& state) { return {state.env().home, state.app_data_dir}; }

}  // namespace dm::health
