/*
 * Checks paths from the interface against allowed roots: the data folder, the home folder and the
 * paths in both project tables. GuardedRoots reads the roots once, in its constructor. Its resolve
 * canonicalizes a path text and accepts it only under a root. open also picks the nearest root and
 * opens it as a ProjectFolder. The free functions build a fresh GuardedRoots per call, and
 * open_guarded_destination and refuse_app_owned_file add checks for targets that are written.
 */
#include "app/guarded_paths.h"

#include <fmt/format.h>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "util/path_guard.h"
#include "util/utf8.h"

namespace dm {
namespace fs = std::filesystem;

bool is_path_allowed(const fs::path& path, const AppHandle& app, const std::vector<std::string>& project_paths) {
  return any_root_contains(path, allowed_roots(app.data_dir(), project_paths, app.environment().home));
}

std::vector<std::string> registered_project_paths(AppState& state) {
  std::vector<std::string> paths;
  auto db = state.lock_db();
  // Both tables are read under one lock, with no de-duplication, so a path in both tables is
  // listed twice.
  for (const char* sql : {"SELECT path FROM projects ORDER BY created_at DESC",
                          "SELECT path FROM v2_projects ORDER BY last_scanned DESC"}) {
    auto stmt = db->prepare(sql);
    while (stmt.step()) paths.push_back(stmt.text(0));
  }
  return paths;
}

GuardedRoots::GuardedRoots(AppState& state, const AppHandle& app) {
  // This check comes first because registered_project_paths takes the database lock itself.
  state.assert_unlocked("resolving the guard's roots");
  const auto project_paths = registered_project_paths(state);
  roots_ = allowed_roots(app.data_dir(), project_paths, app.environment().home);  // no data folder drops only that root
}

fs::path GuardedRoots::resolve(std::string_view path_text) const {
  // A NUL is refused before the text becomes a path.
  refuse_nul_in_path(path_text);
  const auto resolved = canonicalize_lenient(fs::path(std::string(path_text)));
  // The path may not be valid UTF-8, so lossy_utf8 keeps the error text printable.
  if (!resolved) throw PathGuardError(fmt::format("cannot resolve path: {}", lossy_utf8(path_text)));
  if (!any_root_contains(*resolved, roots_)) {
    throw PathGuardError(fmt::format(
        "Refused to access a path outside any registered project or AI config directory: {}", display_path(*resolved)));
  }
  return *resolved;
}

// resolve has already accepted the path under some root, so open_resolved finds one and the
// optional holds a value.
GuardedPath GuardedRoots::open(std::string_view path_text) const { return *open_resolved(resolve(path_text)); }

std::optional<GuardedPath> GuardedRoots::open_resolved(fs::path resolved) const {
  // The nearest root: links below it are judged against the folder the path belongs to.
  const fs::path* nearest = nullptr;
  for (const fs::path& root : roots_) {
    // The longest root wins. Example: with roots /home/u and /home/u/proj, the path
    // /home/u/proj/a.txt picks /home/u/proj and gets rel a.txt.
    if (any_root_contains(resolved, {root}) && (!nearest || root.native().size() > nearest->native().size()))
      nearest = &root;
  }
  if (!nearest) return std::nullopt;
  ProjectFolder folder = ProjectFolder::open_resolved(*nearest, false);
  // When plain_rel_path gives nothing, rel is empty.
  fs::path rel = plain_rel_path(resolved.lexically_relative(*nearest)).value_or(fs::path());
  return GuardedPath{std::move(resolved), std::move(folder), std::move(rel)};
}

fs::path resolve_guarded_path(AppState& state, const AppHandle& app, std::string_view path_text) {
  return GuardedRoots(state, app).resolve(path_text);
}

GuardedPath open_guarded_path(AppState& state, const AppHandle& app, std::string_view path_text) {
  return GuardedRoots(state, app).open(path_text);
}

ProjectFolder open_guarded_destination(AppState& state, const GuardedPath& guarded) {
  // The refusal below is judged on the folder's real path, as opened, not on the text the
  // interface sent.
  ProjectFolder folder = guarded.root.below(guarded.rel, true);
  const std::string shown = display_path(guarded.resolved);
  if (auto why = project_root_refusal(folder.real().native(), state.env().home, state.app_data_dir)) {
    throw CommandError(project_folder_refusal_text(shown, *why));
  }
  return folder;
}

void refuse_app_owned_file(const fs::path& resolved, const AppHandle& app) {
  const auto data_dir = app.data_dir();
  if (!data_dir) return;  // no data folder, so no file of the application's to protect
  // Only files under the data folder can be refused here; anything else passes.
  if (is_app_owned_file(resolved, *data_dir)) {
    throw PathGuardError(fmt::format("Refused to write an application file: {}", display_path(resolved)));
  }
}

}  // namespace dm
