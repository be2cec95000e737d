// Which files of a repository look like skills or rule files, how sure we are, what kind they
// are and what the library record will be called.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace dm::github {

// A file under a build, dependency or hidden folder (".claude" and ".cursor" aside).
bool is_excluded_repo_path(std::string_view path);
// 1.0 for SKILL.md and *.skill.md, 0.9 for .cursorrules, 0.6 for Markdown directly under a
// skills, prompts or rules folder; nothing for any other file.
std::optional<float> score_skill_candidate(std::string_view path);
// "cursorrules", "skill_md" or "generic_md".
std::string detected_type(std::string_view path, std::string_view content);
// A given name, else the parent folder (unless it is skills/prompts/rules), else the file name
// without its suffix (unless that is "skill"), else the fallback.
std::string derive_skill_name(std::string_view path, std::string_view fallback,
                              const std::optional<std::string>& given = std::nullopt);

}  // namespace dm::github
