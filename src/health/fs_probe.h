// File-system questions the health checks ask, each answering "no" instead of failing: an
// unreadable path counts as absent. The questions about files below a project take the project
// folder opened through the door to project files; the path forms are for the folder itself.
#pragma once
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/project_files.h"

namespace dm::health {

// Whether the path can be examined (links followed; a dangling link does not exist), and whether
// it is a folder: asked of a project folder itself, before it is opened through the door.
bool path_exists(const std::filesystem::path& p);
bool is_folder(const std::filesystem::path& p);

// The questions the checks ask about `rel` below a project folder, asked through the door: a
// link that stays inside the project is followed, one that leads out of it counts as absent, and
// only regular files are read (a FIFO or device is never opened for reading). The text read is a
// file's first kMaxCarriedTextBytes, so a huge file costs no more than that to judge; as text, a
// character cut by the limit is left out and none is given when it is not valid UTF-8.
bool path_exists(const ProjectFolder& root, const std::filesystem::path& rel);
bool is_regular(const ProjectFolder& root, const std::filesystem::path& rel);
bool is_folder(const ProjectFolder& root, const std::filesystem::path& rel);
std::optional<uint64_t> regular_file_size(const ProjectFolder& root, const std::filesystem::path& rel);
std::optional<struct timespec> modified_time(const ProjectFolder& root, const std::filesystem::path& rel);
std::optional<std::string> read_head(const ProjectFolder& root, const std::filesystem::path& rel);
std::optional<std::string> read_text_head(const ProjectFolder& root, const std::filesystem::path& rel);
// The names in the folder at `rel`, in byte order; empty when it cannot be listed.
std::vector<std::string> names_in(const ProjectFolder& root, const std::filesystem::path& rel);

}  // namespace dm::health
