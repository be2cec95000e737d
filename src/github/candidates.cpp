/*
 * Classifies repository paths for import. is_excluded_repo_path drops files under build,
 * dependency or hidden folders, score_skill_candidate grades the remaining files by name and
 * parent folder, and detected_type and derive_skill_name label a chosen file. All of them split
 * paths on '/' into segments, and candidate file names are matched lower-cased.
 */
#include "github/candidates.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "util/assistant_layouts.h"
#include "util/frontmatter.h"
#include "util/strings.h"

namespace dm::github {
namespace {

// Cursor's single rules file; candidates are matched on the lower-cased path.
constexpr std::string_view kCursorRules = file_name_of(layout_of("cursor").instruction_file);

// Empty pieces are kept: "a//b/" gives "a", "", "b", "". The last entry is therefore always the
// file name, which can be empty.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t pos = path.find('/', start);
    out.push_back(path.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}

std::string_view file_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_collection_folder(std::string_view name) {
  const std::string l = ascii_lower(name);
  return l == "skills" || l == "prompts" || l == "rules";
}

constexpr std::array<std::string_view, 11> kExcludedFolders = {
    "node_modules", "dist", "build", "target", "vendor", ".next", ".cache", ".turbo", ".venv", "venv", "__pycache__"};

}  // namespace

bool is_excluded_repo_path(std::string_view path) {
  const auto parts = segments(path);
  // A single-segment path lies at the repository root and has no folder to exclude. The loop
  // checks every segment except the last, which is the file name.
  if (parts.size() < 2) return false;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto dir = parts[i];
    if (std::find(kExcludedFolders.begin(), kExcludedFolders.end(), dir) != kExcludedFolders.end()) return true;
    // Any other folder starting with a dot, such as ".github", excludes the file. The two allowed
    // names are compared exactly, so ".Claude" is excluded.
    if (dir.starts_with(".") && dir != ".claude" && dir != ".cursor") return true;
  }
  return false;
}

std::optional<float> score_skill_candidate(std::string_view path) {
  const std::string name = ascii_lower(file_name(path));
  if (name == "skill.md" || name.ends_with(".skill.md")) return 1.0f;
  if (name == kCursorRules) return 0.9f;
  if (name.ends_with(".md")) {
    const auto parts = segments(path);
    // Only the immediate parent counts: "skills/a.md" scores 0.6, while "skills/x/a.md" gets
    // nothing.
    if (parts.size() >= 2 && is_collection_folder(parts[parts.size() - 2])) return 0.6f;
  }
  return std::nullopt;
}

std::string detected_type(std::string_view path, std::string_view content) {
  const std::string p = ascii_lower(path);
  if (p.ends_with(kCursorRules)) return "cursorrules";
  // Any "skill" in the lower-cased path, a folder name included, decides skill_md before the
  // content is looked at.
  if (p.find("skill") != std::string::npos) return "skill_md";
  // Otherwise, a file that opens with a front-matter fence and has a triggers: or platforms: key
  // anywhere in it counts as a skill.
  if (content.starts_with("---") &&
      (content.find("triggers:") != std::string_view::npos || content.find("platforms:") != std::string_view::npos))
    return "skill_md";
  return "generic_md";
}

std::string derive_skill_name(std::string_view path, std::string_view fallback,
                              const std::optional<std::string>& given) {
  if (given) {
    const auto trimmed = trim_unicode(*given);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  const auto parts = segments(path);
  if (parts.size() >= 2) {
    const auto parent = parts[parts.size() - 2];
    // An empty parent comes from a path like "a//b.md". It is passed over rather than returned as
    // an empty name.
    if (!parent.empty() && !is_collection_folder(parent)) return std::string(parent);
  }
  std::string_view stem = parts.back();
  // ".skill.md" is tried before ".md", so "x.skill.md" becomes "x" rather than "x.skill". These
  // suffix matches are case-sensitive, unlike the "skill" test below.
  for (std::string_view suffix : {std::string_view(".skill.md"), std::string_view(".md"), kCursorRules}) {
    if (stem.ends_with(suffix)) {
      stem.remove_suffix(suffix.size());
      break;
    }
  }
  if (!stem.empty() && ascii_lower(stem) != "skill") return std::string(stem);
  return std::string(fallback);
}

}  // namespace dm::github
