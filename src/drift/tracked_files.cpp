/*
 * Finds a tracked row's file on disk through the project folder door. tracked_place turns an
 * inventory row into a project folder plus a plain relative path, preferring the portfolio's
 * folder for the project over the one the row's abs_path names. TrackedFileReader opens each
 * project folder at most once and keeps one open parent folder, so rows visited folder by folder
 * share a descriptor. open, facts, holds_folder, folder_id and link_target all go through that
 * cache. Their failures come out as "gone" or as a reason in words.
 */
#include "drift/tracked_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "drift/watcher.h"
#include "projects/project_rows.h"
#include "projects/scanner.h"
#include "util/log.h"
#include "util/utf8.h"

namespace dm::drift {

namespace fs = std::filesystem;

namespace {

// A fault that means nothing is there: a missing entry, a missing folder on the way (or a file
// where one was), a link to nothing.
bool means_gone(ProjectFileFault fault) {
  // Any other fault (a link leading outside, for one) is not gone: open() reports its text
  // instead.
  return fault == ProjectFileFault::Missing || fault == ProjectFileFault::NotFolder;
}

// The folder a row's own paths name: abs_path with the parts of rel_path taken off its end.
std::optional<std::string> folder_named_by(std::string_view abs_path, const fs::path& rel) {
  const auto file = projects::path_components(abs_path);
  std::vector<std::string> below;
  for (const fs::path& part : rel) below.push_back(part.native());
  // Only an absolute path with at least one component above rel qualifies, so the folder is never
  // empty.
  if (file.empty() || file.front() != "/" || file.size() <= below.size()) return std::nullopt;
  if (!std::equal(below.rbegin(), below.rend(), file.rbegin())) return std::nullopt;
  fs::path folder;
  // abs_path "/home/u/p/src/a.c" with rel "src/a.c" gives components "/", "home", "u", "p", "src",
  // "a.c"; the last two match rel, and the first four give "/home/u/p".
  for (size_t i = 0; i < file.size() - below.size(); ++i) folder /= std::string(file[i]);
  return folder.native();
}

}  // namespace

ProjectFolderRule folder_rule_of(const AppState& state) { return {state.env().home, state.app_data_dir}; }

ProjectFolderPaths project_folder_paths(db::Connection& c) { return projects::portfolio_project_paths(c); }

std::optional<TrackedPlace> tracked_place(const projects::InventoryItem& item, const ProjectFolderPaths& folders) {
  const auto rel = plain_rel_path(fs::path(item.rel_path));
  if (!rel || rel->empty()) return std::nullopt;
  // The portfolio's folder wins, so a row whose abs_path is spelled through another route still
  // lands in its project's folder.
  if (auto known = folders.find(item.project_id); known != folders.end()) return TrackedPlace{known->second, *rel};
  auto folder = folder_named_by(item.abs_path, *rel);
  if (!folder) return std::nullopt;
  return TrackedPlace{std::move(*folder), *rel};
}

// A folder that fails to open keeps an empty entry, so it is never retried: it returns null every
// time and leaves its reason in refusals_.
const ProjectFolder* TrackedFileReader::project(const std::string& folder) {
  auto [it, fresh] = projects_.try_emplace(folder);
  if (fresh) {
    try {
      it->second.emplace(ProjectFolder::open_project(folder, rule_, false));
    } catch (const std::exception& e) {
      log::debug(kDriftLogTarget, "tracked files below {} skipped: {}", lossy_utf8(folder), e.what());
      refusals_[folder] = e.what();
    }
  }
  return it->second ? &*it->second : nullptr;
}

// Empty for any folder that was not refused, including one never asked for.
std::string TrackedFileReader::refusal(const std::string& folder) const {
  const auto it = refusals_.find(folder);
  return it == refusals_.end() ? std::string() : it->second;
}

// One-entry cache keyed by project folder and parent path. The reference is to last_parent_, so
// the next call with another place overwrites what an earlier caller holds.
TrackedFileReader::OpenParent& TrackedFileReader::parent_of(const TrackedPlace& place) {
  const fs::path parent = place.rel.parent_path();
  if (has_parent_ && last_parent_.folder == place.folder && last_parent_.parent == parent) return last_parent_;
  has_parent_ = true;
  last_parent_.folder = place.folder;
  last_parent_.parent = parent;
  last_parent_.project = project(place.folder);
  // Everything is cleared before the new folder is opened, so a descriptor or fault of the
  // previous parent never carries over.
  last_parent_.fd.reset();
  last_parent_.fault.reset();
  last_parent_.fault_text.clear();
  if (!last_parent_.project) return last_parent_;
  try {
    last_parent_.fd = last_parent_.project->open_folder(parent, false);
  } catch (const ProjectFileError& e) {
    last_parent_.fault = e.fault();
    last_parent_.fault_text = e.what();
  }
  return last_parent_;
}

// Gives an fd, or gone when the parent or the entry is missing, or else a reason: the project's
// refusal text when the project folder could not be opened.
OpenedTrackedFile TrackedFileReader::open(const TrackedPlace& place) {
  OpenedTrackedFile out;
  OpenParent& parent = parent_of(place);
  if (!parent.project) {
    out.why = refusal(place.folder);
    return out;
  }
  if (parent.fault) {
    out.gone = means_gone(*parent.fault);
    if (!out.gone) out.why = parent.fault_text;
    return out;
  }
  try {
    out.fd = parent.project->open_file_in(parent.fd.get(), parent.parent.native(), place.rel.filename().native());
  } catch (const ProjectFileError& e) {
    out.gone = means_gone(e.fault());
    if (!out.gone) out.why = e.what();
  }
  return out;
}

FileFacts TrackedFileReader::facts(const TrackedPlace& place) {
  OpenParent& parent = parent_of(place);
  FileFacts facts;
  if (!parent.project) return facts;
  // A parent that could not be opened gives default facts, except one reached through a link
  // leading outside, which is reported as that kind.
  if (parent.fault) {
    if (*parent.fault == ProjectFileFault::LinkOutside) facts.kind = EntryKind::LinkOutside;
    return facts;
  }
  return parent.project->stat_in(parent.fd.get(), parent.parent.native(), place.rel.filename().native());
}

bool TrackedFileReader::holds_folder(const TrackedPlace& place) {
  const OpenParent& parent = parent_of(place);
  return parent.project && !parent.fault;
}

// The open parent's device and inode, so rows are matched by folder however their paths are
// spelled.
std::optional<FileId> TrackedFileReader::folder_id(const TrackedPlace& place) {
  const OpenParent& parent = parent_of(place);
  struct stat st {};
  if (!parent.project || parent.fault || ::fstat(parent.fd.get(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<TrackedPlace> TrackedFileReader::link_target(const TrackedPlace& place) {
  constexpr int kMaxLinks = 8;
  // Most tracked names are no links: one look in the folder already open tells.
  const OpenParent& parent = parent_of(place);
  struct stat entry {};
  if (!parent.project || parent.fault ||
      ::fstatat(parent.fd.get(), place.rel.filename().c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(entry.st_mode)) {
    return std::nullopt;
  }
  const ProjectFolder* root = parent.project;
  fs::path rel = place.rel;
  try {
    // Absolute link text is taken relative to the project's real folder, relative text relative to
    // the link's own folder. For example, "docs/x.md" holding "../README.md" becomes "README.md".
    for (int hops = 0; hops < kMaxLinks && root->entry_kind(rel) == EntryKind::Link; ++hops) {
      const fs::path text = root->link_text(rel);
      fs::path next = text.is_absolute() ? text.lexically_relative(root->real()) : rel.parent_path() / text;
      const auto plain = plain_rel_path(next.lexically_normal());
      if (!plain || plain->empty()) return std::nullopt;
      rel = *plain;
    }
  } catch (const ProjectFileError&) {
    return std::nullopt;
  }
  // Still a link after kMaxLinks hops (a long chain or a cycle), or a link leading back to its own
  // name, gives no target.
  if (rel == place.rel || root->entry_kind(rel) == EntryKind::Link) return std::nullopt;
  return TrackedPlace{place.folder, rel};
}

}  // namespace dm::drift
