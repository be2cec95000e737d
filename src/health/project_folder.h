// The project folder a health command is asked about, checked before anything is read.
#pragma once
#include <filesystem>
#include <string_view>

namespace dm::health {

// The folder of a path text from the interface. Throws CommandError: a NUL byte is refused,
// a relative path gives "Path is not absolute: {}", a missing one `missing_text` with the
// path as given (each command has its own wording), a file "Path is not a folder: {}".
std::filesystem::path checked_project_folder(std::string_view path_text,
                                             std::string_view missing_text = "Path does not exist: {}");

}  // namespace dm::health
