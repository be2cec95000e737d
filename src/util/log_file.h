// The window's log file: a rotating file under $XDG_STATE_HOME/dunmarrow (else
// ~/.local/state/dunmarrow) that every warning and error reaches, besides whatever VELLOMAR_LOG
// enables, with credentials masked.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/environment.h"

namespace dm::log {

inline constexpr std::size_t kLogFileBytes = std::size_t{2} << 20;
inline constexpr std::size_t kLogFilesKept = 3;

// <state home>/dunmarrow/dunmarrow.log: $XDG_STATE_HOME when absolute, else <home>/.local/state;
// none when neither is known.
std::optional<std::filesystem::path> log_file_path(const Environment& env);

// Also writes to a rotating file at `path` (its folder is created owner-only): every warning and
// error, and whatever the filter enables besides. Throws std::runtime_error when the file cannot
// be opened.
void open_log_file(const std::filesystem::path& path, std::size_t max_bytes = kLogFileBytes,
                   std::size_t files_kept = kLogFilesKept);
void close_log_file();

// `text` with GitHub tokens, Anthropic keys, bearer credentials and token=/key= values masked.
std::string mask_secrets(std::string_view text);

// The last `count` lines of the log file at `path` (empty when it cannot be read).
std::vector<std::string> last_log_lines(const std::filesystem::path& path, std::size_t count);

}  // namespace dm::log
