// What the table tests over hostile layouts ask of a project folder after a command ran on it,
// answered from the disk with the standard library alone, never through the code under test.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "support/hostile_layouts.h"

namespace dm::test {

// Whether the way to `rel` below `project` passes a link (a folder or the file itself) that
// leads out of the project.
inline bool leads_out(const std::filesystem::path& project, const std::filesystem::path& rel) {
  namespace fs = std::filesystem;
  const fs::path root = fs::canonical(project);
  fs::path walked = project;
  for (const fs::path& part : rel) {
    walked /= part;
    std::error_code ec;
    if (!fs::is_symlink(walked, ec)) continue;
    const fs::path target = fs::weakly_canonical(walked, ec);
    const fs::path below = target.lexically_relative(root);
    if (ec || below.empty() || *below.begin() == "..") return true;
  }
  return false;
}

// Whether any regular file below `folder` (links not followed) holds the outside canary's text.
inline bool holds_canary(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->symlink_status().type() != fs::file_type::regular) continue;
    if (read_text_file(it->path()).find(kOutsideCanary) != std::string::npos) return true;
  }
  return false;
}

// Whether a refusal names a link and says that it leads out of the project.
inline bool refuses_link_out(std::string_view text) {
  return text.find(" is a link to ") != std::string_view::npos && text.ends_with(", outside the project");
}

}  // namespace dm::test
