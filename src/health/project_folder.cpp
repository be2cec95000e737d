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

}  // namespace dm::health
