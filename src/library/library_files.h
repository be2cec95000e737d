// The library on disk and the ways into it without GitHub: the library folder in the data
// directory, saving a record there, writing a record back to the file it came from, reading a
// skill file without storing it, importing every skill file of a folder, and downloading one
// text file from a public https URL.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/long_task.h"
#include "library/records.h"
#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::library {

// "<data dir>/library"; nothing is created.
std::filesystem::path library_dir(const AppHandle& app);

std::string get_library_path(const AppHandle& app);
std::string save_skill_to_disk(AppState& state, const AppHandle& app, const std::string& id);
std::string sync_skill_to_origin(AppState& state, const AppHandle& app, const std::string& id);
Skill parse_skill_file(AppState& state, const AppHandle& app, const std::string& path);

// The origin file's new text: the record's name and description, then the entries of the
// existing frontmatter (`existing`, the file's whole text, when there is one) whose keys the
// record does not hold, a blank line and the body. Throws CommandError when the kept entries
// would not read back as YAML.
std::string origin_file_text(const Skill& skill, const std::optional<std::string>& existing);

// ---- Import from a folder ----

// Whether a walk entry is imported: a regular file (or a link to one) named "*.md" or
// "*.skill" (case-sensitive) whose path is valid UTF-8.
bool is_importable_file(const std::filesystem::path& path);

// Every importable file under `root` (or `root` itself when it is one), depth first, entries of
// each folder in byte order of their names, linked folders not entered, failing entries
// skipped. Throws CommandError when `root` does not exist or is a folder that cannot be read.
std::vector<std::filesystem::path> collect_importable_files(const std::filesystem::path& root,
                                                            LongTask* task = nullptr);

// Refuses the file-system root; reports each walked entry to `task` (when given) and stops
// with "import_from_directory cancelled" once it is cancelled, before anything is stored.
std::vector<SkillMeta> import_from_directory(AppState& state, const std::string& path, LongTask* task = nullptr);

// ---- Download from a URL ----

inline constexpr std::size_t kUrlFetchCap = 2097152;
inline constexpr std::chrono::seconds kUrlFetchTimeout{15};

// "vellomar/0.2 (+<vendor site>)", or the bare product token when the build names no site.
std::string url_fetch_user_agent();

// Whether a host, as the URL parser gives it (IPv6 with or without brackets), is refused
// without any lookup: localhost and the .localhost, .internal and .local names (trailing dots
// ignored), and the private, loopback, link-local and unspecified IPv4 and IPv6 addresses,
// IPv4 in any numeric form and inside IPv4-mapped IPv6 included.
bool is_private_or_internal_host(std::string_view host);
// The same rule for an address actually connected to (numeric text, IPv4 or IPv6).
bool is_private_or_internal_address(std::string_view address);

// Fetches an https URL's text; the environment's url_fetch overrides (tests) apply.
std::string fetch_url_content(const AppHandle& app, const std::string& url);

void register_library_commands(CommandTable& table);

}  // namespace dm::library
