// The path guard over the application's state: the allowed roots come from the data folder,
// both project registries and the assistants' home folders.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/path_guard.h"

namespace dm {

class AppHandle;
struct AppState;

// Whether a resolved path lies under an allowed root; the data folder comes from `app`
// (a failure to resolve it only drops that root).
bool is_path_allowed(const std::filesystem::path& path, const AppHandle& app,
                     const std::vector<std::string>& project_paths);

// The paths of all registered projects (newest first), then of all portfolio projects
// (most recently scanned first). Holds the database lock only for the queries.
std::vector<std::string> registered_project_paths(AppState& state);

// Resolves a path text from the interface and accepts it only under an allowed root.
// Must be called without the database lock held. Throws PathGuardError or DbError.
std::filesystem::path resolve_guarded_path(AppState& state, const AppHandle& app, std::string_view path_text);

// Throws PathGuardError "Refused to write an application file: {}" when `resolved` is one of
// the application's own files (see is_app_owned_file). Artifact commands call it on every
// target they are about to write.
void refuse_app_owned_file(const std::filesystem::path& resolved, const AppHandle& app);

}  // namespace dm
