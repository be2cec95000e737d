/*
 * Answers the health checks' file questions as yes, no or none. The path forms classify the folder
 * itself with path_kind. The project forms go through ProjectFolder: stat gives the kind, size and
 * time, try_read_head gives a capped head, and list gives names. A link leading out of the project
 * is treated like a missing entry throughout.
 */
#include "health/fs_probe.h"

#include "util/files.h"
#include "util/path_guard.h"
#include "util/utf8.h"

namespace dm::health {
namespace fs = std::filesystem;

bool path_exists(const fs::path& p) {
  // Any other answer from path_kind counts as not there.
  const PathKind kind = path_kind(p.native());
  return kind == PathKind::Folder || kind == PathKind::NotFolder;
}

bool is_folder(const fs::path& p) { return path_kind(p.native()) == PathKind::Folder; }

namespace {

// The head as text: a character cut by the limit is left out; none when not valid UTF-8.
std::optional<std::string> text_of_head(std::optional<std::string> head) {
  // Only a head exactly at the cap can end mid-character. If the sequence at the last character's
  // boundary reads as length 0, the head is cut there so the cut does not fail the whole head's
  // UTF-8 test.
  if (head && head->size() == kMaxCarriedTextBytes) {
    const size_t last = boundary_before(*head, head->size() - 1);
    if (utf8_sequence_length(*head, last) == 0) head->resize(last);
  }
  if (!head || !is_valid_utf8(*head)) return std::nullopt;
  return head;
}

}  // namespace

bool path_exists(const ProjectFolder& root, const fs::path& rel) {
  const EntryKind kind = root.stat(rel).kind;
  // Folders and any other kind count as present; only Missing and LinkOutside do not.
  return kind != EntryKind::Missing && kind != EntryKind::LinkOutside;
}

bool is_regular(const ProjectFolder& root, const fs::path& rel) { return root.stat(rel).kind == EntryKind::Regular; }

bool is_folder(const ProjectFolder& root, const fs::path& rel) { return root.stat(rel).kind == EntryKind::Folder; }

std::optional<uint64_t> regular_file_size(const ProjectFolder& root, const fs::path& rel) {
  const FileFacts facts = root.stat(rel);
  if (facts.kind != EntryKind::Regular) return std::nullopt;
  return facts.size;
}

std::optional<struct timespec> modified_time(const ProjectFolder& root, const fs::path& rel) {
  const FileFacts facts = root.stat(rel);
  // Unlike regular_file_size, this also gives a folder's time.
  if (facts.kind == EntryKind::Missing || facts.kind == EntryKind::LinkOutside) return std::nullopt;
  return facts.mtime;
}

std::optional<std::string> read_head(const ProjectFolder& root, const fs::path& rel) {
  return root.try_read_head(rel, kMaxCarriedTextBytes).bytes;
}

std::optional<std::string> read_text_head(const ProjectFolder& root, const fs::path& rel) {
  // A file that is not valid UTF-8 gives none, just as an unreadable one does.
  return text_of_head(read_head(root, rel));
}

std::vector<std::string> names_in(const ProjectFolder& root, const fs::path& rel) {
  std::vector<std::string> names;
  try {
    for (auto& entry : root.list(rel)) names.push_back(std::move(entry.name));
  } catch (const ProjectFileError&) {
    // a folder that cannot be listed holds nothing the checks count
  }
  return names;
}

}  // namespace dm::health
