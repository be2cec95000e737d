// The library's files and the ways into it without GitHub: writing a record back to the file it
// came from and reading a skill file without storing it (both below an allowed root, through the
// door), and downloading one text file from a public https URL. The library folder and the
// import from a folder have modules of their own, included here; the commands of all three are
// registered here.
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
#include "library/folder_import.h"
#include "library/library_folder.h"
#include "library/records.h"
#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::library {

std::string sync_skill_to_origin(AppState& state, const AppHandle& app, const std::string& id);
Skill parse_skill_file(AppState& state, const AppHandle& app, const std::string& path);

// The origin file's new text: the record's name and description, then the entries of the
// existing frontmatter (`existing`, the file's whole text, when there is one) whose keys the
// record does not hold, a blank line and the body. Throws CommandError when the kept entries
// would not read back as YAML.
std::string origin_file_text(const Skill& skill, const std::optional<std::string>& existing);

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
