// What a path leads to on disk, as the device and inode it reaches through any links. Folders
// and files are matched by it rather than by how their paths are spelled: a folder reached
// through a link is the folder itself, and so is one reached by another mount of the same file
// system.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

namespace dm::drift {

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

struct FileIdHash {
  size_t operator()(const FileId& id) const { return std::hash<uint64_t>()(id.ino * 31 + id.dev); }
};

// A path split into its folder and its last name ("." for a path without a slash).
inline std::pair<std::string_view, std::string_view> folder_and_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", path};
  return {slash == 0 ? std::string_view("/") : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace dm::drift
