// File-system questions the health checks ask, each answering "no" instead of failing: an
// unreadable path counts as absent, a listing that fails as empty. Listings come back sorted
// by name so results are the same on every machine.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dm::health {

// Whether the path can be examined (links followed; a dangling link does not exist).
bool path_exists(const std::filesystem::path& p);
bool is_regular(const std::filesystem::path& p);
bool is_folder(const std::filesystem::path& p);

// The names in a folder, sorted by byte order; empty when it cannot be listed.
std::vector<std::filesystem::path> sorted_names(const std::filesystem::path& folder);

// The size of a regular file (links followed); none when it cannot be read.
std::optional<uint64_t> regular_file_size(const std::filesystem::path& p);

// The bytes of a regular file (opened without blocking); none when it cannot be read.
std::optional<std::string> read_bytes(const std::filesystem::path& p);

// The text of a regular file when it is valid UTF-8; none otherwise.
std::optional<std::string> read_text(const std::filesystem::path& p);

}  // namespace dm::health
