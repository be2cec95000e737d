// A folder's entries in byte order of their names, so every walk over the disk visits them
// in the same order on every machine and file system.
#pragma once
#include <filesystem>
#include <system_error>
#include <vector>

namespace dm {

// The entries of `folder` (links not followed, "." and ".." left out). `ec` is set when the
// folder cannot be opened, with no entries, or when an entry after the first cannot be read,
// with the entries before it.
std::vector<std::filesystem::directory_entry> sorted_entries(const std::filesystem::path& folder, std::error_code& ec);

}  // namespace dm
