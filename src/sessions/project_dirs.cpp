#include "sessions/project_dirs.h"

#include <algorithm>
#include <map>
#include <vector>

#include "util/project_files.h"

namespace dm::sessions {
namespace fs = std::filesystem;

std::optional<fs::path> claude_projects_dir(const std::optional<fs::path>& home) {
  if (!home) return std::nullopt;
  return *home / ".claude" / "projects";
}

std::optional<fs::path> cursor_workspace_storage_dir(const std::optional<fs::path>& home,
                                                     const std::optional<fs::path>& config_home) {
  if (config_home && config_home->is_absolute()) return *config_home / "Cursor" / "User" / "workspaceStorage";
  if (!home) return std::nullopt;
  return *home / ".config" / "Cursor" / "User" / "workspaceStorage";
}

std::optional<fs::path> windsurf_dir(const std::optional<fs::path>& home) {
  if (!home) return std::nullopt;
  return *home / ".codeium" / "windsurf";
}

namespace {

// Depth-first search over the meanings of each "-", hyphen first. The state is an existing
// folder and the name being built inside it; a branch goes on only while some entry of that
// folder begins with the name, so the search follows the tree on disk and reaches deep paths.
// The folders it lists may be projects: they are reached from the file-system root opened once,
// by descriptor, as every folder below a project is.
class DashedPathSearch {
 public:
  DashedPathSearch(const ProjectFolder& root, std::vector<std::string> parts) : root_(root), parts_(std::move(parts)) {}

  std::optional<std::string> run() {
    if (parts_.empty()) return std::nullopt;
    if (!has_prefix_entry("/", parts_[0])) return std::nullopt;
    return visit("/", parts_[0], 1);
  }

 private:
  // A bound on the work for pathological trees; real folders need a handful of steps.
  static constexpr size_t kStepBudget = 200000;

  const std::vector<std::string>& entries(const std::string& dir) {
    auto it = listings_.find(dir);
    if (it != listings_.end()) return it->second;
    std::vector<std::string> names;
    try {
      for (ListedEntry& entry : root_.list(below_root(dir))) names.push_back(std::move(entry.name));
    } catch (const ProjectFileError&) {
      // a folder that cannot be listed guides nothing
    }
    return listings_.emplace(dir, std::move(names)).first->second;
  }

  bool has_prefix_entry(const std::string& dir, const std::string& prefix) {
    const auto& names = entries(dir);
    auto it = std::lower_bound(names.begin(), names.end(), prefix);
    return it != names.end() && it->compare(0, prefix.size(), prefix) == 0;
  }

  static fs::path below_root(const std::string& path) { return fs::path(path).relative_path(); }

  static std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
  }

  std::optional<std::string> visit(const std::string& dir, const std::string& name, size_t i) {
    if (++steps_ > kStepBudget) return std::nullopt;
    if (i == parts_.size()) {
      const auto& names = entries(dir);
      if (std::binary_search(names.begin(), names.end(), name)) return join(dir, name);
      return std::nullopt;
    }
    const std::string hyphenated = name + "-" + parts_[i];
    if (has_prefix_entry(dir, hyphenated))
      if (auto found = visit(dir, hyphenated, i + 1)) return found;
    const std::string child = join(dir, name);
    if (root_.stat(below_root(child)).kind == EntryKind::Folder && has_prefix_entry(child, parts_[i]))
      return visit(child, parts_[i], i + 1);
    return std::nullopt;
  }

  const ProjectFolder& root_;
  std::vector<std::string> parts_;
  std::map<std::string, std::vector<std::string>> listings_;
  size_t steps_ = 0;
};

fs::path below_root_of(const std::string& path) { return fs::path(path).relative_path(); }

}  // namespace

DecodedProjectDir decode_claude_project_dir(std::string_view name) {
  std::string_view rest = name;
  if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
  std::string naive = "/" + std::string(rest);
  std::replace(naive.begin(), naive.end(), '-', '/');
  std::optional<ProjectFolder> root;
  try {
    root.emplace(ProjectFolder::open_resolved("/", false));
  } catch (const ProjectFileError&) {
    return {naive, false};
  }
  const FileFacts naive_facts = root->stat(below_root_of(naive));
  if (naive_facts.kind != EntryKind::Missing && naive_facts.error_text.empty()) return {naive, true};

  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t dash = rest.find('-', start);
    parts.emplace_back(rest.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (auto found = DashedPathSearch(*root, std::move(parts)).run()) return {*found, true};
  return {naive, false};
}

}  // namespace dm::sessions
