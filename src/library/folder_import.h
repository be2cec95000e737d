// Importing every skill file of a folder into the library. The chosen folder (or the folder of a
// chosen file) is judged by the rule for folders that files are taken from, opened once and
// walked by descriptor through the door: regular files and links to files that stay inside it
// are read, a link that leads out is skipped and logged, and the walk stops at limits no real
// folder of skills reaches.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/long_task.h"
#include "library/records.h"

namespace dm::library {

// Whether a walk entry's name is imported: "*.md" or "*.skill", case-sensitive ("x.skill.md"
// counts, "c.MD" does not).
bool has_importable_name(std::string_view name);

// How far an import's walk goes before it stops with a text naming the limit met.
struct ImportLimits {
  uint64_t max_entries = 50'000;      // files, links and folders together
  size_t max_depth = 64;              // folder levels below the chosen folder
  uint64_t max_bytes = 256ull << 20;  // bytes of the files read
};

// What judges the chosen path besides the path itself: the user's home and data folder (none
// when unknown), and the walk's limits.
struct ImportContext {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> app_data_dir;
  ImportLimits limits;
};

// An importable file as the walk read it: where it really is (its record's key) and its bytes.
struct ImportableFile {
  std::string path;
  std::string bytes;
};

// Every importable file below the folder at `path` (or the file at `path` alone, when it is one),
// depth first, entries of each folder in byte order of their names, read through the door:
// folders whose names are not UTF-8 and linked folders are not entered, a link to a file is read
// only when the file lies inside the chosen folder, and entries that cannot be read are skipped.
// Throws CommandError: the folder rule's refusal ("Refused to import {}: {}"), a path that does not
// exist or is a folder that cannot be read, one that is neither a folder nor a file, a walk over
// the limits, or the task's cancellation.
std::vector<ImportableFile> collect_importable_files(const std::string& path, const ImportContext& context,
                                                     LongTask* task = nullptr);

// Refuses the file-system root and the folders of the rule; reports each walked entry to `task`
// (when given) and stops with "import_from_directory cancelled" once it is cancelled, before
// anything is stored.
std::vector<SkillMeta> import_from_directory(AppState& state, const std::string& path, LongTask* task = nullptr);

}  // namespace dm::library
