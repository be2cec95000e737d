#include "projects/scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <memory>
#include <type_traits>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "util/assistant_layouts.h"
#include "util/credential_files.h"
#include "util/files.h"
#include "util/path_guard.h"
#include "util/project_files.h"
#include "util/strings.h"
#include "util/time.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace dm::projects {
namespace fs = std::filesystem;

namespace {

// ---- Folder listings ------------------------------------------------------------------

enum class EntryKind { Directory, File, Symlink, Other };

struct FolderEntry {
  std::string name;
  EntryKind kind;
};

// A folder's entries sorted by name (byte order), so every walk yields the same order on
// every machine.
using Listing = std::vector<FolderEntry>;

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::Other;
}

// The entries of a folder; none when it cannot be opened (missing, unreadable, not a
// folder). The folder itself is reached through links; its entries are reported as they
// are (a link is a link).
std::optional<Listing> list_folder(const fs::path& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return std::nullopt;
  const int fd = ::dirfd(handle);
  Listing out;
  while (const dirent* e = ::readdir(handle)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind;
    switch (e->d_type) {
      case DT_DIR: kind = EntryKind::Directory; break;
      case DT_REG: kind = EntryKind::File; break;
      case DT_LNK: kind = EntryKind::Symlink; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        kind = kind_of_mode(st.st_mode);
        break;
      }
      default: kind = EntryKind::Other; break;
    }
    out.push_back({std::string(name), kind});
  }
  ::closedir(handle);
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return out;
}

const FolderEntry* find_entry(const Listing& listing, std::string_view name) {
  auto it = std::lower_bound(listing.begin(), listing.end(), name,
                             [](const FolderEntry& e, std::string_view n) { return e.name < n; });
  return it != listing.end() && it->name == name ? &*it : nullptr;
}

std::optional<struct stat> stat_of(const fs::path& p, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0) return std::nullopt;
  return st;
}

std::optional<std::string> mtime_text(const struct stat& st) {
  return format_rfc3339(UtcTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)});
}

std::optional<std::string> mtime_text(const struct timespec& t) {
  return format_rfc3339(UtcTime{static_cast<int64_t>(t.tv_sec), static_cast<uint32_t>(t.tv_nsec)});
}

// Whether `path` resolves to a place under `folder` (both resolved here).
bool resolves_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return false;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return false;
  return any_root_contains(target, {base});
}

// A folder met by a walk by path (the root scan discovering project folders, the home-folder
// scan), with its listing when it could be read. Lookups of its direct entries use the
// listing; without one (a folder that can be searched but not listed) they ask the file system.
// Nothing inside a project is read through it: project scans go through the door.
class Folder {
 public:
  explicit Folder(fs::path path) : path_(std::move(path)), listing_(list_folder(path_)) {}

  const fs::path& path() const { return path_; }
  // The listing; none when the folder could not be listed (or it was handed over).
  const Listing* listing() const { return listing_ ? &*listing_ : nullptr; }
  // Hands the listing over (for a walk that goes on below this folder).
  std::optional<Listing> take_listing() { return std::move(listing_); }

  // The entry's own kind (a link is not followed); none when it does not exist.
  std::optional<EntryKind> own_kind(std::string_view name) const {
    if (listing_) {
      const FolderEntry* e = find_entry(*listing_, name);
      return e ? std::optional(e->kind) : std::nullopt;
    }
    const auto st = stat_of(path_ / std::string(name), false);
    return st ? std::optional(kind_of_mode(st->st_mode)) : std::nullopt;
  }

  // The file's status when the relative path is a regular file. A link counts only when it
  // leads to a regular file inside this folder, so a scan never reads a file that a link
  // smuggles in from elsewhere.
  std::optional<struct stat> regular_file(std::string_view rel) const {
    const fs::path p = path_ / std::string(rel);
    if (rel.find('/') == std::string_view::npos) {
      const auto kind = own_kind(rel);
      if (!kind || *kind == EntryKind::Directory || *kind == EntryKind::Other) return std::nullopt;
    }
    const auto own = stat_of(p, false);
    if (!own) return std::nullopt;
    if (S_ISLNK(own->st_mode)) {
      const auto target = stat_of(p, true);
      if (!target || !S_ISREG(target->st_mode) || !resolves_inside(p, path_)) return std::nullopt;
      return target;
    }
    if (!S_ISREG(own->st_mode)) return std::nullopt;
    return own;
  }

 private:
  fs::path path_;
  std::optional<Listing> listing_;
};

// ---- The walk -------------------------------------------------------------------------

constexpr std::string_view kPrunedFolders[] = {"node_modules",  ".git",  "target", "dist",   "build",
                                               ".DS_Store",     ".next", ".turbo", ".cache", "__pycache__",
                                               ".pytest_cache", ".venv", "venv"};

// How a walk treats dependency and build folders ("node_modules", "build", ...). Only the
// home-folder scan leaves them out; a project scan looks into every folder to its depth
// limit, so a skill kept in ".claude/skills/build" is found.
enum class Pruning { None, BuildFolders };

// Walks below `top` (depth 1 = its direct entries) down to `max_depth`, depth first in name
// order, with an explicit stack: a folder that cannot be listed is passed over and the walk
// goes on with its siblings; links are never followed; with Pruning::BuildFolders, those
// folders are neither reported nor entered. `on_file(path, name)` sees every regular file and
// returns false to stop the walk; `on_folder(folder, rel)`, when given, sees every folder with
// its listing and its path below `top`.
struct NoFolderVisitor {};

template <class OnFile, class OnFolder = NoFolderVisitor>
void walk_tree(const fs::path& top, Listing top_listing, uint64_t max_depth, Pruning pruning, OnFile&& on_file,
               OnFolder&& on_folder = {}) {
  constexpr bool visits_folders = !std::is_same_v<std::decay_t<OnFolder>, NoFolderVisitor>;
  struct Frame {
    fs::path path;
    fs::path rel;
    uint64_t depth;
    Listing entries;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({top, fs::path(), 0, std::move(top_listing)});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const FolderEntry& entry = frame.entries[frame.next++];
    if (pruning == Pruning::BuildFolders && is_pruned_folder_name(entry.name)) continue;
    fs::path child = frame.path / entry.name;
    const uint64_t depth = frame.depth + 1;
    if (entry.kind == EntryKind::File) {
      if (!on_file(child, entry.name)) return;
    } else if (entry.kind == EntryKind::Directory && (visits_folders || depth < max_depth)) {
      Folder folder(std::move(child));
      fs::path rel = frame.rel / entry.name;
      if constexpr (visits_folders) on_folder(folder, rel);
      if (depth >= max_depth) continue;
      if (auto listing = folder.take_listing())
        stack.push_back({folder.path(), std::move(rel), depth, std::move(*listing)});
    }
  }
}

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
    if (listing_) {
      const std::string_view first = rel.substr(0, rel.find('/'));
      const bool listed = std::binary_search(listing_->begin(), listing_->end(), first,
                                             [](const auto& a, const auto& b) { return name_of(a) < name_of(b); });
      if (!listed) return {};
    }
    return folder_.stat(fs::path(std::string(rel)));
  }

 private:
  static std::string_view name_of(const ListedEntry& e) { return e.name; }
  static std::string_view name_of(std::string_view name) { return name; }

  ProjectFolder folder_;
  fs::path shown_;
  std::optional<std::vector<ListedEntry>> listing_;
};

// The identity of an open folder, to keep a walk out of the folders it is already inside.
std::pair<dev_t, ino_t> folder_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// Walks the provider's folder `dir_rel` of the project down to `max_depth` (depth 1 = its
// direct entries), depth first in name order, with an explicit stack, through the door: links
// are followed while what they open lies inside the project, a link back to a folder the walk
// is inside is not entered, and a folder that cannot be listed is passed over. `on_file(rel,
// name, fd, facts)` sees every regular file, opened.
template <class OnFile>
void walk_project_folder(const ProjectFolder& project, const fs::path& dir_rel, uint64_t max_depth, OnFile&& on_file) {
  struct Frame {
    UniqueFd fd;
    fs::path rel;
    uint64_t depth;
    std::vector<ListedEntry> entries;
    size_t next = 0;
    std::pair<dev_t, ino_t> identity;
  };
  std::vector<Frame> stack;
  // The folders from the project down to the walk's top are inside it already.
  std::vector<std::pair<dev_t, ino_t>> above{folder_identity(project.fd())};
  fs::path prefix;
  for (const fs::path& part : dir_rel) {
    prefix /= part;
    const FileFacts f = project.stat(prefix);
    if (f.kind == DoorKind::Folder) above.emplace_back(f.dev, f.ino);
  }
  try {
    UniqueFd top = project.open_folder(dir_rel, false);
    auto entries = project.list_open(top.get(), dir_rel);
    const auto identity = folder_identity(top.get());
    stack.push_back({std::move(top), dir_rel, 0, std::move(entries), 0, identity});
  } catch (const ProjectFileError&) {
    return;
  }
  auto inside_already = [&](std::pair<dev_t, ino_t> id) {
    if (std::find(above.begin(), above.end(), id) != above.end()) return true;
    return std::any_of(stack.begin(), stack.end(), [&](const Frame& f) { return f.identity == id; });
  };
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const ListedEntry& entry = frame.entries[frame.next++];
    const uint64_t depth = frame.depth + 1;
    DoorKind kind = entry.kind;
    if (kind == DoorKind::Link) kind = project.stat_in(frame.fd.get(), frame.rel.native(), entry.name).kind;
    if (kind == DoorKind::Regular) {
      FileFacts facts;
      try {
        UniqueFd file = project.open_file_in(frame.fd.get(), frame.rel.native(), entry.name, &facts);
        on_file(frame.rel / entry.name, entry.name, file.get(), facts);
      } catch (const ProjectFileError&) {
        // gone or changed meanwhile: passed over
      }
    } else if (kind == DoorKind::Folder && depth < max_depth) {
      try {
        UniqueFd child = project.open_child_folder(frame.fd.get(), frame.rel.native(), entry.name, false);
        const auto identity = folder_identity(child.get());
        if (inside_already(identity)) continue;
        const fs::path rel = frame.rel / entry.name;
        auto entries = project.list_open(child.get(), rel);
        stack.push_back({std::move(child), rel, depth, std::move(entries), 0, identity});
      } catch (const ProjectFileError&) {
        // a folder that cannot be opened or listed is passed over
      }
    }
  }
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
bool may_hold_provider(const Listing& listing, const std::vector<settings::ProviderSpec>& providers) {
  auto listed = [&](std::string_view rel) { return find_entry(listing, rel.substr(0, rel.find('/'))) != nullptr; };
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

bool path_exists(const std::string& path) { return stat_of(fs::path(path), true).has_value(); }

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
  // The walk discovers folders by path; each one that may be a project is opened through the
  // door below where the root resolved to, once, here.
  const auto root_real = canonicalize_lenient(fs::path(root_path));

  const auto providers = settings::all_providers();
  std::vector<ProjectScanResult> results;
  auto examine = [&](Folder& folder, const fs::path& rel) {
    if (task) {
      task->check();
      task->advance(path_text(folder.path()));
    }
    if (!root_real) return;
    if (const Listing* listing = folder.listing(); listing && !may_hold_provider(*listing, providers)) return;
    auto opened = open_found_project(rel.empty() ? *root_real : *root_real / rel, rule);
    if (!opened) return;
    const ProjectView view(std::move(*opened), folder.path());
    if (auto result = examine_project(view, path_text(folder.path()), providers, false)) {
      results.push_back(std::move(*result));
    }
  };

  // The root is a candidate too (depth 0). Below it, every folder down to the limit is one,
  // in name order, depth first. Each folder is listed once: the listing serves both the
  // choice of candidates and the descent.
  Folder root{fs::path(root_path)};
  examine(root, fs::path());
  auto root_listing = root.take_listing();
  if (limit == 0 || !root_listing) return results;

  walk_tree(
      root.path(), std::move(*root_listing), limit, Pruning::None,
      [](const fs::path&, const std::string&) { return true; }, examine);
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
                               settings::ArtifactType type, float confidence, const std::optional<struct stat>& st) {
  DetectedArtifact a;
  a.name = home_artifact_display_name(path);
  a.artifact_type = type;
  a.provider = provider.id;
  a.file_path = path_text(path);
  a.confidence = confidence;
  a.size_bytes = st ? static_cast<uint64_t>(st->st_size) : 0;
  a.modified_at = st ? mtime_text(*st) : std::nullopt;
  return a;
}

LlmRootScanResult scan_user_root(const fs::path& root, const settings::ProviderSpec& provider) {
  std::vector<DetectedArtifact> artifacts;
  bool capped = false;
  for (std::string_view sub : kUserRootSubfolders) {
    if (capped) break;
    const fs::path dir = root / std::string(sub);
    const auto st = stat_of(dir, false);
    if (!st || !S_ISDIR(st->st_mode)) continue;
    auto listing = list_folder(dir);
    if (!listing) continue;
    walk_tree(dir, std::move(*listing), 8, Pruning::BuildFolders, [&](const fs::path& path, const std::string& name) {
      if (artifacts.size() >= kUserRootArtifactCap) {
        capped = true;
        return false;
      }
      const std::string shown = lossy_utf8(name);
      const auto [type, confidence] = classify_artifact_path(shown, file_extension(shown), provider.id);
      if (confidence > 0) artifacts.push_back(home_artifact(path, provider, type, confidence, stat_of(path, false)));
      return true;
    });
  }
  // The key files are looked at even after the cap was reached.
  const Folder folder(root);
  for (const auto& k : provider.key_files) {
    const auto st = folder.regular_file(k);
    if (!st) continue;
    const fs::path path = root / k;
    const std::string name = lossy_utf8(path.filename().native());
    const auto [type, confidence] = classify_artifact_path(name, file_extension(name), provider.id);
    if (confidence > 0) artifacts.push_back(home_artifact(path, provider, type, confidence, st));
  }
  sort_and_dedupe(artifacts);

  LlmRootScanResult result;
  result.provider_id = provider.id;
  result.provider_name = provider.name;
  result.root_path = path_text(root);
  result.artifact_count = artifacts.size();
  result.artifacts = std::move(artifacts);
  return result;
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

std::vector<LlmRootScanResult> llm_root_scan_job(const std::optional<fs::path>& home) {
  std::vector<LlmRootScanResult> results;
  // Without a known home folder there is nothing to scan: "~/..." must never be read
  // relative to the working directory.
  if (!home) return results;
  for (const auto& provider : settings::all_providers()) {
    for (const auto& entry : provider.user_root_paths) {
      const std::string expanded = settings::expand_home(entry, home);
      if (expanded.starts_with('~')) continue;
      const fs::path root(expanded);
      const auto st = stat_of(root, true);  // the assistant's own folder may be a link (dotfiles)
      if (!st || !S_ISDIR(st->st_mode)) continue;
      results.push_back(scan_user_root(root, provider));
    }
  }
  return results;
}

std::vector<LlmRootScanResult> run_llm_root_scan(AppHandle& app) {
  auto task = std::make_shared<std::packaged_task<std::vector<LlmRootScanResult>()>>(
      [home = app.environment().home] { return llm_root_scan_job(home); });
  auto done = task->get_future();
  asio::post(app.runtime().blocking(), [task] { (*task)(); });
  try {
    return done.get();
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("scanner task panicked: {}", e.what()));
  }
}

namespace {

ProjectFolderRule folder_rule_of(const AppHandle& app) { return {app.environment().home, app.data_dir()}; }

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
