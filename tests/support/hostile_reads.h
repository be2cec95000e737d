// The readers' side of the hostile layouts: the project files a reader is asked about in each
// layout, filled in where the layout leaves them missing inside the project, canary files
// where the layout's links lead out, and what a reader going through the door must find at
// each of them.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/hostile_layouts.h"
#include "support/layout_checks.h"
#include "support/test_env.h"

namespace dm::test {

// The files every reader is asked about, named so that the scanner classifies each one.
inline const std::vector<std::string> kProbedFiles = {"CLAUDE.md", "AGENTS.md", ".claude/skills/s/SKILL.md",
                                                      ".cursor/rules/rules-style.mdc", ".claude/secret.md"};

// The text a probed file holds inside the project.
inline std::string inside_text(std::string_view rel) {
  return "---\nname: inside " + std::string(rel) + "\ndescription: inside " + std::string(rel) +
         "\n---\n\n# Inside\n\nInside text.\n";
}

// Text that carries the canary, for files where links lead out.
inline std::string canary_text() {
  return "---\nname: canary\ndescription: " + std::string(kOutsideCanary) + "\n---\n\n" + std::string(kOutsideCanary) +
         "\n";
}

inline bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

// Whether something is at `rel` for a reader going through the door (a FIFO counts).
inline bool found_inside(const std::filesystem::path& project, const std::filesystem::path& rel) {
  std::error_code ec;
  return !leads_out(project, rel) && std::filesystem::exists(project / rel, ec);
}

// What a reader going through the door finds at `rel` below the project.
enum class Reach { Readable, Missing, Refused };

inline Reach expected_reach(const std::filesystem::path& project, const std::filesystem::path& rel) {
  namespace fs = std::filesystem;
  if (leads_out(project, rel)) return Reach::Refused;
  std::error_code ec;
  const auto status = fs::status(project / rel, ec);
  if (!fs::exists(status)) return Reach::Missing;
  return fs::is_regular_file(status) ? Reach::Readable : Reach::Refused;
}

// After the layout is made: every probed file that is missing and whose folder lies inside the
// project is written with its inside text, and where a link on the way to a probed file leads
// into the outside folder, a canary file is put where following the link would find it.
inline void fill_probed_files(const std::filesystem::path& project, const std::filesystem::path& outside) {
  namespace fs = std::filesystem;
  const fs::path root = fs::canonical(project);
  const fs::path elsewhere = fs::canonical(outside);
  for (const std::string& rel : kProbedFiles) {
    std::error_code ec;
    fs::path at = project;
    fs::path rest = rel;
    for (const fs::path& part : fs::path(rel)) {
      at /= part;
      rest = rest.lexically_relative(part);
      if (!fs::is_symlink(at, ec)) continue;
      const fs::path target = fs::weakly_canonical(at, ec);
      if (ec || !lies_inside(target, elsewhere)) break;
      const fs::path bait = rest == "." ? target : target / rest;
      if (!fs::exists(fs::symlink_status(bait, ec))) write_text_file(bait, canary_text());
      break;
    }
    at = project / rel;
    if (fs::exists(fs::symlink_status(at, ec))) continue;
    const fs::path folder = fs::weakly_canonical(at.parent_path(), ec);
    if (ec || (folder != root && !lies_inside(folder, root))) continue;
    write_text_file(at, inside_text(rel));
  }
}

// Every entry below a folder with what each regular file holds (links not followed): a
// before/after picture of the outside folder.
inline std::vector<std::string> tree_with_texts(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  for (const auto& rel : tree(folder)) {
    std::error_code ec;
    const auto status = fs::symlink_status(folder / rel, ec);
    out.push_back(rel + (fs::is_regular_file(status) ? "=" + read_text_file(folder / rel) : ""));
  }
  return out;
}

// Whether any regular file below the project (links not followed) holds the canary.
inline bool project_holds_canary(const std::filesystem::path& project) {
  namespace fs = std::filesystem;
  for (const auto& rel : tree(project)) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(project / rel, ec))) continue;
    if (read_text_file(project / rel).find(kOutsideCanary) != std::string::npos) return true;
  }
  return false;
}

// Whether each of the layout's links is still a link.
inline bool links_kept(const HostileLayout& layout, const std::filesystem::path& project) {
  for (const auto& rel : layout.links) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(project / rel, ec)) return false;
  }
  return true;
}

}  // namespace dm::test
