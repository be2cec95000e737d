#include "projects/scanner.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <memory>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "util/assistant_layouts.h"
#include "util/credential_files.h"
#include "util/files.h"
#include "util/folder_walk.h"
#include "util/path_guard.h"
#include "util/project_files.h"
#include "util/strings.h"
#include "util/time.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace dm::projects {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> mtime_text(const struct timespec& t) {
  return format_rfc3339(UtcTime{static_cast<int64_t>(t.tv_sec), static_cast<uint32_t>(t.tv_nsec)});
}

// Whether a name is among a folder's entries (sorted by name, as the door lists them).
bool is_listed(const std::vector<ListedEntry>& entries, std::string_view name) {
  auto it = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const ListedEntry& e, std::string_view n) { return e.name < n; });
  return it != entries.end() && it->name == name;
}

constexpr std::string_view kPrunedFolders[] = {"node_modules",  ".git",  "target", "dist",   "build",
                                               ".DS_Store",     ".next", ".turbo", ".cache", "__pycache__",
                                               ".pytest_cache", ".venv", "venv"};

// ---- Names and classification -----------------------------------------------------------

std::string lower_unicode(std::string_view text) { return unicode_to_lower(text); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Json confidence_json(float confidence) {
  // The float's shortest decimal form, carried as the double of that text.
  return Json(std::strtod(fmt::format("{}", confidence).c_str(), nullptr));
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

// ---- Project scans, through the door ------------------------------------------------------

using DoorKind = ::dm::EntryKind;

// An artifact of a project scan from the file the door opened: its text is carried in the
// result, except for credential files, which are listed with their size but never read.
DetectedArtifact project_artifact(const fs::path& shown, std::string_view file_name,
                                  const settings::ProviderSpec& provider, settings::ArtifactType type, float confidence,
                                  int fd, const FileFacts& facts) {
  DetectedArtifact a;
  const std::string name = lossy_utf8(file_name);
  a.name = file_stem(name);
  a.artifact_type = type;
  a.provider = provider.id;
  a.file_path = path_text(shown);
  a.confidence = confidence;
  a.modified_at = mtime_text(facts.mtime);
  if (is_credential_file_name(file_name)) {
    a.size_bytes = facts.size;
    return a;
  }
  // A huge file is never read whole: it is listed with its size and marked too large. An
  // unreadable file or one that is not UTF-8 text is listed with empty content.
  BoundedRead read = read_open_file_up_to(fd, kMaxCarriedTextBytes);
  if (read.too_large) {
    a.content_too_large = true;
    a.size_bytes = read.size;
    return a;
  }
  if (read.text && is_valid_utf8(*read.text)) a.content = std::move(*read.text);
  a.size_bytes = a.content.size();
  return a;
}

void sort_and_dedupe(std::vector<DetectedArtifact>& artifacts) {
  std::stable_sort(artifacts.begin(), artifacts.end(),
                   [](const DetectedArtifact& a, const DetectedArtifact& b) { return a.file_path < b.file_path; });
  artifacts.erase(
      std::unique(artifacts.begin(), artifacts.end(),
                  [](const DetectedArtifact& a, const DetectedArtifact& b) { return a.file_path == b.file_path; }),
      artifacts.end());
}

// A project folder opened through the door, shown as the caller named it, with the listing of
// its own entries: a name that is not listed is not there, so most lookups of the many
// directory and key-file names cost no system call.
class ProjectView {
 public:
  ProjectView(ProjectFolder folder, fs::path shown) : folder_(std::move(folder)), shown_(std::move(shown)) {
    try {
      listing_ = folder_.list("");
    } catch (const ProjectFileError&) {
      // searchable but not listable: each lookup asks the door
    }
  }
  const ProjectFolder& folder() const { return folder_; }
  const fs::path& shown() const { return shown_; }

  // What `rel` leads to, links inside followed (LinkOutside for a link that leads out).
  FileFacts facts(std::string_view rel) const {
    if (listing_ && !is_listed(*listing_, rel.substr(0, rel.find('/')))) return {};
    return folder_.stat(fs::path(std::string(rel)));
  }

 private:
  ProjectFolder folder_;
  fs::path shown_;
  std::optional<std::vector<ListedEntry>> listing_;
};

// Walks the provider's folder `dir_rel` of the project down to `max_depth` (depth 1 = its
// direct entries) through the door: links are followed while what they open lies inside the
// project, a link back to a folder the walk is inside is not entered, and a folder that cannot be
// listed is passed over. `on_file(rel, name, fd, facts)` sees every regular file, opened.
template <class OnFile>
void walk_project_folder(const ProjectFolder& project, const fs::path& dir_rel, size_t max_depth, OnFile&& on_file) {
  const FolderWalkOptions options{.list_depth = max_depth - 1, .follow_links = true, .on_folder = {}};
  walk_folder_tree(project, dir_rel, options, [&](const WalkedEntry& entry) {
    if (entry.kind != DoorKind::Regular) return WalkStep::Go;
    FileFacts facts;
    try {
      UniqueFd file = project.open_file_in(entry.folder, entry.folder_rel, entry.name, &facts);
      on_file(fs::path(entry.folder_rel) / entry.name, entry.name, file.get(), facts);
    } catch (const ProjectFileError&) {
      // gone or changed meanwhile: passed over
    }
    return WalkStep::Go;
  });
}

std::optional<DetectedProvider> scan_provider_in(const ProjectView& view, const settings::ProviderSpec& provider) {
  const ProjectFolder& project = view.folder();
  const std::string* dir_rel = nullptr;
  for (const auto& d : provider.directories) {
    if (view.facts(d).kind == DoorKind::Folder) {
      dir_rel = &d;
      break;
    }
  }
  bool key_found = false;
  for (const auto& k : provider.key_files) {
    if (view.facts(k).kind != DoorKind::Missing) {
      key_found = true;
      break;
    }
  }
  if (!dir_rel && !key_found) return std::nullopt;

  const fs::path directory = dir_rel ? view.shown() / *dir_rel : view.shown();
  std::vector<DetectedArtifact> artifacts;
  if (dir_rel) {
    walk_project_folder(
        project, *dir_rel, 4, [&](const fs::path& rel, const std::string& name, int fd, const FileFacts& facts) {
          const std::string shown = lossy_utf8(name);
          const auto [type, confidence] = classify_artifact_path(shown, file_extension(shown), provider.id);
          if (confidence > 0)
            artifacts.push_back(project_artifact(view.shown() / rel, name, provider, type, confidence, fd, facts));
        });
  }
  if (key_found) {
    for (const auto& k : provider.key_files) {
      // A key file counts only as a regular file inside the project (a link inside followed):
      // a link that leads out, a FIFO or a folder is detected but never read.
      FileFacts facts;
      UniqueFd fd;
      try {
        fd = project.open_file(k, &facts);
      } catch (const ProjectFileError&) {
        continue;
      }
      const fs::path path = view.shown() / k;
      const std::string name = path.filename().native();
      const auto [type, confidence] = classify_artifact_path(name, file_extension(name), provider.id);
      artifacts.push_back(project_artifact(path, name, provider, type, confidence, fd.get(), facts));
    }
  }
  sort_and_dedupe(artifacts);
  if (!key_found && artifacts.empty()) return std::nullopt;

  DetectedProvider detected;
  detected.provider_id = provider.id;
  detected.provider_name = provider.name;
  detected.directory_path = path_text(directory);
  detected.artifact_count = artifacts.size();
  detected.artifacts = std::move(artifacts);
  const FileFacts where = project.stat(dir_rel ? fs::path(*dir_rel) : fs::path());
  if (where.kind == DoorKind::Folder) detected.last_modified = mtime_text(where.mtime);
  return detected;
}

// The scan result of one project folder, when at least one provider is detected there (or
// always, with `keep_empty`).
std::optional<ProjectScanResult> examine_project(const ProjectView& view, const std::string& project_path,
                                                 const std::vector<settings::ProviderSpec>& providers,
                                                 bool keep_empty) {
  ProjectScanResult result;
  for (const auto& provider : providers) {
    if (auto detected = scan_provider_in(view, provider)) {
      result.total_artifacts += detected->artifact_count;
      result.providers.push_back(std::move(*detected));
    }
  }
  if (result.providers.empty() && !keep_empty) return std::nullopt;
  result.project_path = project_path;
  result.project_name = std::string(path_file_name(project_path).value_or("Unknown"));
  result.has_git = view.facts(".git").kind != DoorKind::Missing;
  return result;
}

// The result of a folder that is no project the door may open: nothing detected.
ProjectScanResult empty_scan(const std::string& project_path) {
  ProjectScanResult result;
  result.project_path = project_path;
  result.project_name = std::string(path_file_name(project_path).value_or("Unknown"));
  return result;
}

// Whether a folder's listing holds a name a provider is detected by (the first part of one of
// its folders or key files): only such a folder is opened as a project by the root scan.
bool may_hold_provider(const std::vector<ListedEntry>& entries, const std::vector<settings::ProviderSpec>& providers) {
  auto listed = [&](std::string_view rel) { return is_listed(entries, rel.substr(0, rel.find('/'))); };
  for (const auto& provider : providers) {
    if (std::any_of(provider.directories.begin(), provider.directories.end(), listed)) return true;
    if (std::any_of(provider.key_files.begin(), provider.key_files.end(), listed)) return true;
  }
  return false;
}

// A folder the root scan found below its root, opened as a project: at the path the root
// resolved to joined with the names the walk met, without following any link on the way (a
// folder swapped for a link since it was listed is not opened), and judged by the rule.
std::optional<ProjectFolder> open_found_project(const fs::path& real, const ProjectFolderRule& rule) {
  if (project_root_refusal(real.native(), rule.home, rule.app_data_dir)) return std::nullopt;
  try {
    ProjectFolder folder = ProjectFolder::open_resolved(real, false);
    if (project_root_refusal(folder.real().native(), rule.home, rule.app_data_dir)) return std::nullopt;
    return folder;
  } catch (const ProjectFileError&) {
    return std::nullopt;
  }
}

bool path_exists(const std::string& path) {
  const PathKind kind = path_kind(path);
  return kind == PathKind::Folder || kind == PathKind::NotFolder;
}

// ---- JSON reading -------------------------------------------------------------------------

using args::read_member;

void read_optional_text(const Json& j, const char* name, std::optional<std::string>& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) {
    out.reset();
  } else {
    out = args::decode<std::string>(*it);
  }
}

}  // namespace

// ---- Records ------------------------------------------------------------------------------

void to_json(Json& j, const DetectedArtifact& a) {
  j = Json::object();
  j["name"] = a.name;
  j["artifact_type"] = a.artifact_type;
  j["provider"] = a.provider;
  j["file_path"] = a.file_path;
  j["content"] = a.content;
  j["confidence"] = confidence_json(a.confidence);
  j["size_bytes"] = a.size_bytes;
  j["modified_at"] = optional_json(a.modified_at);
  j["content_too_large"] = a.content_too_large;
}

void to_json(Json& j, const DetectedProvider& p) {
  j = Json::object();
  j["provider_id"] = p.provider_id;
  j["provider_name"] = p.provider_name;
  j["directory_path"] = p.directory_path;
  j["artifact_count"] = p.artifact_count;
  j["artifacts"] = p.artifacts;
  j["last_modified"] = optional_json(p.last_modified);
}

void to_json(Json& j, const ProjectScanResult& r) {
  j = Json::object();
  j["project_path"] = r.project_path;
  j["project_name"] = r.project_name;
  j["providers"] = r.providers;
  j["total_artifacts"] = r.total_artifacts;
  j["has_git"] = r.has_git;
}

void to_json(Json& j, const LlmRootScanResult& r) {
  j = Json::object();
  j["provider_id"] = r.provider_id;
  j["provider_name"] = r.provider_name;
  j["root_path"] = r.root_path;
  j["artifacts"] = r.artifacts;
  j["artifact_count"] = r.artifact_count;
}

void from_json(const Json& j, DetectedArtifact& a) {
  args::require_object(j, "DetectedArtifact");
  read_member(j, "name", a.name);
  a.artifact_type = args::required_member(j, "artifact_type").get<settings::ArtifactType>();
  read_member(j, "provider", a.provider);
  read_member(j, "file_path", a.file_path);
  read_member(j, "content", a.content);
  const Json& confidence = args::required_member(j, "confidence");
  if (!confidence.is_number()) throw Json::type_error::create(302, args::mismatch_text(confidence, "f32"), &confidence);
  a.confidence = static_cast<float>(confidence.get<double>());
  read_member(j, "size_bytes", a.size_bytes);
  read_optional_text(j, "modified_at", a.modified_at);
  if (auto it = j.find("content_too_large"); it != j.end() && !it->is_null())
    a.content_too_large = args::decode<bool>(*it);
}

void from_json(const Json& j, DetectedProvider& p) {
  args::require_object(j, "DetectedProvider");
  read_member(j, "provider_id", p.provider_id);
  read_member(j, "provider_name", p.provider_name);
  read_member(j, "directory_path", p.directory_path);
  read_member(j, "artifact_count", p.artifact_count);
  p.artifacts = args::required_member(j, "artifacts").get<std::vector<DetectedArtifact>>();
  read_optional_text(j, "last_modified", p.last_modified);
}

void from_json(const Json& j, ProjectScanResult& r) {
  args::require_object(j, "ProjectScanResult");
  read_member(j, "project_path", r.project_path);
  read_member(j, "project_name", r.project_name);
  r.providers = args::required_member(j, "providers").get<std::vector<DetectedProvider>>();
  read_member(j, "total_artifacts", r.total_artifacts);
  read_member(j, "has_git", r.has_git);
}

// ---- Classification -----------------------------------------------------------------------

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.push_back(path.substr(0, 1));
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    pos = end + 1;
  }
  return out;
}

std::optional<std::string_view> path_file_name(std::string_view path) {
  const auto parts = path_components(path);
  if (parts.empty()) return std::nullopt;
  const std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return last;
}

std::string_view file_extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return file_name.substr(dot + 1);
}

std::string file_stem(std::string_view file_name) {
  if (file_name.empty()) return "unknown";
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
  return std::string(file_name.substr(0, dot));
}

bool is_pruned_folder_name(std::string_view name) {
  return std::find(std::begin(kPrunedFolders), std::end(kPrunedFolders), name) != std::end(kPrunedFolders);
}

namespace {

// Whether a lower-cased file name is the name of a layout file (`rel` relative to the project).
bool is_layout_file(std::string_view lowered, std::string_view rel) {
  const std::string_view name = file_name_of(rel);
  return !name.empty() && lowered.size() == name.size() &&
         std::equal(name.begin(), name.end(), lowered.begin(), [](char n, char l) { return ascii_lower(n) == l; });
}

}  // namespace

std::pair<settings::ArtifactType, float> classify_artifact_path(std::string_view file_name, std::string_view extension,
                                                                std::string_view provider_id) {
  using A = settings::ArtifactType;
  const std::string lowered = lower_unicode(file_name);
  const std::string_view l = lowered;
  const std::string_view x = extension;
  auto has = [&](std::string_view part) { return l.find(part) != std::string_view::npos; };
  const std::string_view id = provider_id;

  if (l == "skill.md") return {A::Skill, 0.95f};
  if (has("skill") && x == "md") return {A::Skill, 0.95f};
  if ((id == "codex" || id == "opencode") && is_layout_file(l, layout_of(id).instruction_file)) return {A::Rule, 0.95f};
  if (l == "agent.md") return {A::Agent, 0.9f};
  if (has("agent")) return {A::Agent, 0.9f};
  if (l == "mcp.json") return {A::McpConfig, 0.95f};
  if (has("mcp")) return {A::McpConfig, 0.95f};

  if (id == "claude") {
    if (is_layout_file(l, layout_of(id).instruction_file)) return {A::Rule, 0.95f};
    if (has("command")) return {A::Prompt, 0.85f};
    if (has("prompt")) return {A::Prompt, 0.85f};
    if (x == "md") return {A::Skill, 0.7f};
  } else if (id == "cursor") {
    if (is_layout_file(l, layout_of(id).instruction_file)) return {A::Rule, 0.95f};
    if (has("rule")) return {A::Rule, 0.85f};
    if (has("prompt")) return {A::Prompt, 0.85f};
  } else if (id == "copilot") {
    const AssistantLayout& copilot = layout_of(id);
    if (is_layout_file(l, copilot.instruction_file) || is_layout_file(l, copilot.legacy_file)) return {A::Rule, 0.95f};
  } else if (id == "codex") {
    if (has("prompt")) return {A::Prompt, 0.85f};
  } else if (id == "opencode") {
    if (has("rule")) return {A::Rule, 0.85f};
  } else if (id == "gemini") {
    const AssistantLayout& gemini = layout_of(id);
    if (is_layout_file(l, gemini.instruction_file)) return {A::Rule, 0.95f};
    if (is_layout_file(l, gemini.system_prompt_file)) return {A::Prompt, 0.9f};
  } else if (id == "windsurf") {
    if (is_layout_file(l, layout_of(id).legacy_file)) return {A::Rule, 0.95f};
    if (has("cascade")) return {A::Prompt, 0.85f};
  } else {
    if (has("rule") || has("instruction") || has("convention")) return {A::Rule, 0.7f};
    if (x == "md") return {A::Rule, 0.5f};
    if (x == "txt" || x == "yaml" || x == "json") return {A::Rule, 0.5f};
  }

  if (x == "md" || x == "txt") return {A::Rule, 0.4f};
  if (x == "json" || x == "yaml" || x == "yml") return {A::McpConfig, 0.3f};
  return {A::Rule, 0.0f};
}

// ---- Project scans ------------------------------------------------------------------------

ProjectScanResult scan_project(const std::string& path, const ProjectFolderRule& rule) {
  refuse_nul_in_path(path);
  if (!path_exists(path)) throw CommandError(fmt::format("Path does not exist: {}", lossy_utf8(path)));
  const std::string shown = lossy_utf8(path);
  std::optional<ProjectFolder> folder;
  try {
    folder.emplace(ProjectFolder::open_project(path, rule, false));
  } catch (const CommandError&) {
    // A file, or a folder no project may be (the file-system root, a system folder, the home or
    // data folder): nothing in it is read, so nothing is detected.
    return empty_scan(shown);
  }
  const ProjectView view(std::move(*folder), fs::path(path));
  return *examine_project(view, shown, settings::all_providers(), true);
}

std::vector<ProjectScanResult> scan_root_directory(const std::string& root_path, std::optional<uint64_t> max_depth,
                                                   const ProjectFolderRule& rule, LongTask* task) {
  refuse_nul_in_path(root_path);
  if (!path_exists(root_path)) throw CommandError(fmt::format("Root path does not exist: {}", lossy_utf8(root_path)));
  refuse_file_system_root(root_path, "scan");
  const uint64_t limit = std::min(max_depth.value_or(3), kMaxRootScanDepth);
  const fs::path shown_root(root_path);
  auto advance = [&](const fs::path& shown) {
    if (!task) return;
    task->check();
    task->advance(path_text(shown));
  };
  // The root is opened once where it resolves; every folder below it is reached from there by
  // descriptor, and links are never followed.
  std::optional<ProjectFolder> root;
  if (const auto root_real = canonicalize_lenient(shown_root)) {
    try {
      root.emplace(ProjectFolder::open_resolved(*root_real, false, shown_root));
    } catch (const ProjectFileError&) {
      // a file, or a folder that cannot be opened: nothing in it is examined
    }
  }
  if (!root) {
    advance(shown_root);
    return {};
  }

  const auto providers = settings::all_providers();
  std::vector<ProjectScanResult> results;
  // Every folder the walk opens is a candidate: the root (depth 0) and, in name order, depth
  // first, each folder below it down to the limit. A folder whose listing names none of the
  // assistants' folders or key files is not opened as a project; one that could not be listed is.
  auto examine = [&](const WalkedFolder& found) {
    const fs::path shown = found.rel.empty() ? shown_root : shown_root / found.rel;
    advance(shown);
    if (found.fd < 0 || (found.entries && !may_hold_provider(*found.entries, providers))) return;
    auto opened = open_found_project(found.rel.empty() ? root->real() : root->real() / found.rel, rule);
    if (!opened) return;
    const ProjectView view(std::move(*opened), shown);
    if (auto result = examine_project(view, path_text(shown), providers, false)) results.push_back(std::move(*result));
  };
  const FolderWalkOptions options{
      .list_depth = static_cast<size_t>(limit), .follow_links = false, .on_folder = examine};
  walk_folder_tree(*root, fs::path(), options, [](const WalkedEntry&) { return WalkStep::Go; });
  return results;
}

// ---- Home-folder scan ----------------------------------------------------------------------

namespace {

constexpr std::string_view kUserRootSubfolders[] = {"skills", "agents", "commands", "rules", "prompts", "plugins"};
constexpr size_t kUserRootArtifactCap = 5000;

bool is_version_folder(std::string_view name) {
  if (name.starts_with('v')) name.remove_prefix(1);
  if (name.find('.') == std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

DetectedArtifact home_artifact(const fs::path& path, const settings::ProviderSpec& provider,
                               settings::ArtifactType type, float confidence, const FileFacts& facts) {
  DetectedArtifact a;
  a.name = home_artifact_display_name(path);
  a.artifact_type = type;
  a.provider = provider.id;
  a.file_path = path_text(path);
  a.confidence = confidence;
  // A file whose facts could not be read (gone meanwhile) is listed with size 0 and no time.
  if (facts.kind == DoorKind::Regular) {
    a.size_bytes = facts.size;
    a.modified_at = mtime_text(facts.mtime);
  }
  return a;
}

// The artifacts of one of the six sub-folders of a user root, added to `artifacts`; false when
// the cap was reached. Links in it are not followed.
bool walk_user_subfolder(const ProjectFolder& root, const std::string& sub, const settings::ProviderSpec& provider,
                         std::vector<DetectedArtifact>& artifacts) {
  bool capped = false;
  const FolderWalkOptions options{.list_depth = 7, .follow_links = false, .on_folder = {}};
  walk_folder_tree(root, sub, options, [&](const WalkedEntry& entry) {
    if (is_pruned_folder_name(entry.name)) return WalkStep::Skip;
    if (entry.kind != DoorKind::Regular) return WalkStep::Go;
    if (artifacts.size() >= kUserRootArtifactCap) {
      capped = true;
      return WalkStep::Stop;
    }
    const std::string shown = lossy_utf8(entry.name);
    const auto [type, confidence] = classify_artifact_path(shown, file_extension(shown), provider.id);
    if (confidence <= 0) return WalkStep::Go;
    const FileFacts facts = root.stat_in(entry.folder, entry.folder_rel, entry.name);
    if (facts.kind == DoorKind::LinkOutside) return WalkStep::Go;  // swapped for a link that leads out
    const fs::path path = root.shown() / entry.folder_rel / entry.name;
    artifacts.push_back(home_artifact(path, provider, type, confidence, facts));
    return WalkStep::Go;
  });
  return !capped;
}

LlmRootScanResult scan_user_root(const ProjectFolder& root, const settings::ProviderSpec& provider) {
  std::vector<DetectedArtifact> artifacts;
  for (std::string_view sub : kUserRootSubfolders) {
    const std::string name(sub);
    // The sub-folder itself must be a folder, not a link to one.
    if (root.entry_kind(name) != DoorKind::Folder) continue;
    if (!walk_user_subfolder(root, name, provider, artifacts)) break;
  }
  // The key files are looked at even after the cap was reached. One counts only as a regular
  // file inside the root: a link to a file elsewhere is not looked at.
  for (const auto& k : provider.key_files) {
    const FileFacts facts = root.stat(k);
    if (facts.kind != DoorKind::Regular) continue;
    const fs::path path = root.shown() / k;
    const std::string name = lossy_utf8(path.filename().native());
    const auto [type, confidence] = classify_artifact_path(name, file_extension(name), provider.id);
    if (confidence > 0) artifacts.push_back(home_artifact(path, provider, type, confidence, facts));
  }
  sort_and_dedupe(artifacts);

  LlmRootScanResult result;
  result.provider_id = provider.id;
  result.provider_name = provider.name;
  result.root_path = path_text(root.shown());
  result.artifact_count = artifacts.size();
  result.artifacts = std::move(artifacts);
  return result;
}

// A user root opened through the door: judged by the project-folder rule where it is written
// and where it leads (it may be a link, as dotfiles make it), opened once where it resolved and
// judged again where it was opened. None when it is missing, no folder, or refused.
std::optional<ProjectFolder> open_user_root(const std::string& expanded, const ProjectFolderRule& rule) {
  const auto real = judged_root_folder(expanded, rule.home, rule.app_data_dir);
  if (!real) return std::nullopt;
  try {
    ProjectFolder folder = ProjectFolder::open_resolved(*real, false, fs::path(expanded));
    if (project_root_refusal(folder.real().native(), rule.home, rule.app_data_dir)) return std::nullopt;
    return folder;
  } catch (const ProjectFileError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string home_artifact_display_name(const fs::path& path) {
  const std::string file_name = lossy_utf8(path.filename().native());
  const std::string stem = file_stem(file_name);
  if (!ascii_iequals(stem, "skill")) return stem;

  const fs::path holder = path.parent_path();
  const std::string folder = lossy_utf8(holder.filename().native());
  if (folder.empty()) return stem;

  bool under_plugins = false;
  std::optional<std::string> plugin;
  for (fs::path ancestor = holder.parent_path();; ancestor = ancestor.parent_path()) {
    const std::string name = lossy_utf8(ancestor.filename().native());
    if (name.empty() || name.starts_with('.')) break;
    if (name == "plugins") {
      under_plugins = true;
    } else if (name == "skills" || name == "agents" || name == "commands" || name == "rules" || name == "prompts" ||
               name == "cache" || name == "marketplaces" || name == "external_plugins" || name == "repos") {
      // structure folders carry no name
    } else if (is_version_folder(name)) {
      // a version folder between a plugin and its skills
    } else if (!plugin) {
      plugin = name;
    }
  }
  if (under_plugins && plugin) return fmt::format("{}:{}", *plugin, folder);
  return folder;
}

std::vector<LlmRootScanResult> llm_root_scan_job(const ProjectFolderRule& rule) {
  std::vector<LlmRootScanResult> results;
  // Without a known home folder there is nothing to scan: "~/..." must never be read
  // relative to the working directory.
  if (!rule.home) return results;
  for (const auto& provider : settings::all_providers()) {
    for (const auto& entry : provider.user_root_paths) {
      const std::string expanded = settings::expand_home(entry, rule.home);
      if (expanded.starts_with('~')) continue;
      if (auto root = open_user_root(expanded, rule)) results.push_back(scan_user_root(*root, provider));
    }
  }
  return results;
}

namespace {

ProjectFolderRule folder_rule_of(const AppHandle& app) { return {app.environment().home, app.data_dir()}; }

}  // namespace

std::vector<LlmRootScanResult> run_llm_root_scan(AppHandle& app) {
  auto task = std::make_shared<std::packaged_task<std::vector<LlmRootScanResult>()>>(
      [rule = folder_rule_of(app)] { return llm_root_scan_job(rule); });
  auto done = task->get_future();
  asio::post(app.runtime().blocking(), [task] { (*task)(); });
  try {
    return done.get();
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("scanner task panicked: {}", e.what()));
  }
}

namespace {

ProjectScanResult scan_project_command(AppHandle& app, const std::string& path) {
  return scan_project(path, folder_rule_of(app));
}

// The root scan as a command: off the window thread, with progress events, cancellable.
std::vector<ProjectScanResult> scan_root_directory_command(AppHandle& app, const std::string& root_path,
                                                           std::optional<uint64_t> max_depth) {
  LongTask task(app, "scan_root_directory");
  return scan_root_directory(root_path, max_depth, folder_rule_of(app), &task);
}

}  // namespace

void register_scanner_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("scan_project", K::Synchronous, scan_project_command, {"path"});
  table.add("scan_root_directory", K::Asynchronous, scan_root_directory_command, {"rootPath", "maxDepth"});
  table.add("scan_llm_user_roots", K::Asynchronous, run_llm_root_scan, {});
}

}  // namespace dm::projects
