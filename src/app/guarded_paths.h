// The path guard over the application's state: the allowed roots come from the data folder,
// both project registries and the assistants' home folders.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/path_guard.h"
#include "util/project_files.h"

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

// A path from the interface reached through the door to project files: the allowed root that
// holds it, opened once, and the path below that root.
struct GuardedPath {
  std::filesystem::path resolved;  // where the text resolves, as the guard judged it
  ProjectFolder root;              // the allowed root that holds it (the nearest one)
  std::filesystem::path rel;       // the path below the root
};

// The allowed roots of one call, each resolved once (the database lock is taken and released
// here, so the caller must not hold it), and the guard's checks against them.
class GuardedRoots {
 public:
  GuardedRoots(AppState& state, const AppHandle& app);

  // Resolves a path text and accepts it only under an allowed root. Throws PathGuardError
  // ("cannot resolve path: {}", "Refused to access a path outside any registered project or AI
  // config directory: {}").
  std::filesystem::path resolve(std::string_view path_text) const;
  // The same, with the root that holds the path opened through the door. Throws PathGuardError
  // or ProjectFileError (the root cannot be opened, or was swapped for a link meanwhile).
  GuardedPath open(std::string_view path_text) const;
  // The allowed root nearest above an already resolved path, opened through the door; none when
  // no allowed root holds it. Throws ProjectFileError as open does.
  std::optional<GuardedPath> open_resolved(std::filesystem::path resolved) const;

 private:
  std::vector<std::filesystem::path> roots_;
};

// Resolves a path text from the interface and accepts it only under an allowed root.
// Must be called without the database lock held. Throws PathGuardError or DbError.
std::filesystem::path resolve_guarded_path(AppState& state, const AppHandle& app, std::string_view path_text);
// The same, opened through the door (see GuardedRoots::open).
GuardedPath open_guarded_path(AppState& state, const AppHandle& app, std::string_view path_text);

// The folder at a guarded path, judged as a folder that files are deployed or copied into: the
// project-folder rule holds for it where it was opened (never a system folder or the data
// folder), made when missing. Throws CommandError with the rule's text, or ProjectFileError.
ProjectFolder open_guarded_destination(AppState& state, const GuardedPath& guarded);

// Throws PathGuardError "Refused to write an application file: {}" when `resolved` is one of
// the application's own files (see is_app_owned_file). Artifact commands call it on every
// target they are about to write.
void refuse_app_owned_file(const std::filesystem::path& resolved, const AppHandle& app);

}  // namespace dm
