// A depth-first walk of a folder tree through the door to project files: every folder is opened
// from its parent's descriptor and listed once, entries come in name order (byte order), a
// folder that cannot be opened or listed is passed over and the walk goes on with its siblings.
// Nothing below the walked folder is named by its path, so a folder swapped for a link while the
// walk runs leads nowhere outside.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "util/project_files.h"

namespace dm {

// A folder the walk met, right after it was opened and listed.
struct WalkedFolder {
  int fd;                                   // -1 when it could not be opened
  const std::string& rel;                   // below the walked ProjectFolder ("" for the folder itself)
  size_t depth;                             // 0 for the walk's top
  const std::vector<ListedEntry>* entries;  // null when it could not be opened or listed
};

// An entry of a listed folder.
struct WalkedEntry {
  int folder;                     // the open folder that holds it
  const std::string& folder_rel;  // that folder's path below the walked ProjectFolder
  const std::string& name;
  EntryKind kind;  // the entry's own kind, or with `follow_links` what a link opens (LinkOutside
                   // for one that leads out of the walked folder's root)
  size_t depth;    // 1 for the top's own entries
};

enum class WalkStep { Go, Skip, Stop };  // Skip: a folder is not entered

struct FolderWalkOptions {
  // The deepest folder that is opened and listed (the top is depth 0): entries lie at most one
  // deeper.
  size_t list_depth = 0;
  // Links that stay inside the root are taken as what they open, so a linked folder is entered;
  // a link back to a folder the walk is already inside is not. Without it a link is reported as
  // a link and never followed.
  bool follow_links = false;
  // Sees every folder that is opened (the top included); may be empty.
  std::function<void(const WalkedFolder&)> on_folder;
};

// Walks `folder` from `top_rel` below it. `visit` sees each entry and answers whether the walk
// goes on (Go enters a folder up to list_depth; Skip leaves it out; Stop ends the walk). A top
// that cannot be opened is reported to on_folder with fd -1 and nothing else happens.
void walk_folder_tree(const ProjectFolder& folder, const std::filesystem::path& top_rel,
                      const FolderWalkOptions& options, const std::function<WalkStep(const WalkedEntry&)>& visit);

}  // namespace dm
