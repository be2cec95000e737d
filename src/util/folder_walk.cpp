#include "util/folder_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace dm {
namespace fs = std::filesystem;

namespace {

using Identity = std::pair<dev_t, ino_t>;

// The identity of an open folder, to keep a walk out of the folders it is already inside.
Identity identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

struct Frame {
  UniqueFd fd;
  std::string rel;
  size_t depth;
  std::vector<ListedEntry> entries;
  Identity identity;
  size_t next = 0;
};

class TreeWalk {
 public:
  TreeWalk(const ProjectFolder& folder, const FolderWalkOptions& options,
           const std::function<WalkStep(const WalkedEntry&)>& visit)
      : folder_(folder), options_(options), visit_(visit) {}

  void run(const fs::path& top_rel) {
    const std::string top = top_rel.native();
    // The folders from the root down to the top are inside the walk already.
    above_.push_back(identity_of(folder_.fd()));
    fs::path prefix;
    for (const fs::path& part : top_rel) {
      prefix /= part;
      const FileFacts f = folder_.stat(prefix);
      if (f.kind == EntryKind::Folder) above_.emplace_back(f.dev, f.ino);
    }
    UniqueFd fd;
    try {
      fd = folder_.open_folder(top_rel, false);
    } catch (const ProjectFileError&) {
      report(-1, top, 0, nullptr);
      return;
    }
    enter(std::move(fd), top, 0);
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == frame.entries.size()) {
        stack_.pop_back();
        continue;
      }
      const ListedEntry& entry = frame.entries[frame.next++];
      if (!step(frame, entry)) return;
    }
  }

 private:
  // One entry of the folder on top of the stack; false ends the walk.
  bool step(Frame& frame, const ListedEntry& entry) {
    EntryKind kind = entry.kind;
    if (kind == EntryKind::Link && options_.follow_links) {
      kind = folder_.stat_in(frame.fd.get(), frame.rel, entry.name).kind;
    }
    const size_t depth = frame.depth + 1;
    const WalkStep answer = visit_({frame.fd.get(), frame.rel, entry.name, kind, depth});
    if (answer == WalkStep::Stop) return false;
    if (answer == WalkStep::Skip || kind != EntryKind::Folder || depth > options_.list_depth) return true;
    std::string rel = frame.rel.empty() ? entry.name : frame.rel + "/" + entry.name;
    UniqueFd child;
    try {
      child = folder_.open_child_folder(frame.fd.get(), frame.rel, entry.name, false);
    } catch (const ProjectFileError&) {
      // gone, unreadable, or swapped for a link that leads out: nothing below is read
      report(-1, rel, depth, nullptr);
      return true;
    }
    enter(std::move(child), std::move(rel), depth);  // may move the stack: `frame` is not used after
    return true;
  }

  // Lists an opened folder and puts it on the stack, unless the walk is inside it already.
  void enter(UniqueFd fd, std::string rel, size_t depth) {
    const Identity identity = identity_of(fd.get());
    if (depth > 0 && inside_already(identity)) return;
    std::vector<ListedEntry> entries;
    try {
      entries = folder_.list_open(fd.get(), rel);
    } catch (const ProjectFileError&) {
      report(fd.get(), rel, depth, nullptr);
      return;
    }
    report(fd.get(), rel, depth, &entries);
    stack_.push_back({std::move(fd), std::move(rel), depth, std::move(entries), identity});
  }

  bool inside_already(Identity id) const {
    if (std::find(above_.begin(), above_.end(), id) != above_.end()) return true;
    return std::any_of(stack_.begin(), stack_.end(), [&](const Frame& f) { return f.identity == id; });
  }

  void report(int fd, const std::string& rel, size_t depth, const std::vector<ListedEntry>* entries) const {
    if (options_.on_folder) options_.on_folder({fd, rel, depth, entries});
  }

  const ProjectFolder& folder_;
  const FolderWalkOptions& options_;
  const std::function<WalkStep(const WalkedEntry&)>& visit_;
  std::vector<Identity> above_;
  std::vector<Frame> stack_;
};

}  // namespace

void walk_folder_tree(const ProjectFolder& folder, const fs::path& top_rel, const FolderWalkOptions& options,
                      const std::function<WalkStep(const WalkedEntry&)>& visit) {
  TreeWalk(folder, options, visit).run(top_rel);
}

}  // namespace dm
