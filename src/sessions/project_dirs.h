// Where the assistants keep their transcripts and prompt stores, and how Claude Code's
// per-project folder names map back to project folders.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dm::sessions {

// HOME/.claude/projects; nothing without a home folder.
std::optional<std::filesystem::path> claude_projects_dir(const std::optional<std::filesystem::path>& home);

// Cursor's workspace storage on Linux: $XDG_CONFIG_HOME/Cursor/User/workspaceStorage when the
// configuration folder is given and absolute, else HOME/.config/Cursor/User/workspaceStorage.
std::optional<std::filesystem::path> cursor_workspace_storage_dir(
    const std::optional<std::filesystem::path>& home, const std::optional<std::filesystem::path>& config_home);

// HOME/.codeium/windsurf.
std::optional<std::filesystem::path> windsurf_dir(const std::optional<std::filesystem::path>& home);

struct DecodedProjectDir {
  std::string project_path;
  bool exists = false;
};

// A folder name such as "-home-ann-my-app" back to "/home/ann/my-app". Each "-" may be a
// hyphen inside a name or a folder separator; the folders that exist guide the search, a
// hyphen being preferred over a separator. Without a match, every "-" reads as a separator.
DecodedProjectDir decode_claude_project_dir(std::string_view name);

}  // namespace dm::sessions
