#include "app/guarded_paths.h"

#include <fmt/format.h>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "util/utf8.h"

namespace dm {
namespace fs = std::filesystem;

bool is_path_allowed(const fs::path& path, const AppHandle& app, const std::vector<std::string>& project_paths) {
  return any_root_contains(path, allowed_roots(app.data_dir(), project_paths, app.environment().home));
}

std::vector<std::string> registered_project_paths(AppState& state) {
  std::vector<std::string> paths;
  auto db = state.lock_db();
  for (const char* sql : {"SELECT path FROM projects ORDER BY created_at DESC",
                          "SELECT path FROM v2_projects ORDER BY last_scanned DESC"}) {
    auto stmt = db->prepare(sql);
    while (stmt.step()) paths.push_back(stmt.text(0));
  }
  return paths;
}

fs::path resolve_guarded_path(AppState& state, const AppHandle& app, std::string_view path_text) {
  state.assert_unlocked("resolve_guarded_path");
  refuse_nul_in_path(path_text);
  const auto project_paths = registered_project_paths(state);
  const auto resolved = canonicalize_lenient(fs::path(std::string(path_text)));
  if (!resolved) throw PathGuardError(fmt::format("cannot resolve path: {}", lossy_utf8(path_text)));
  if (!is_path_allowed(*resolved, app, project_paths)) {
    throw PathGuardError(fmt::format(
        "Refused to access a path outside any registered project or AI config directory: {}", display_path(*resolved)));
  }
  return *resolved;
}

void refuse_app_owned_file(const fs::path& resolved, const AppHandle& app) {
  const auto data_dir = app.data_dir();
  if (!data_dir) return;  // no data folder, so no file of the application's to protect
  if (is_app_owned_file(resolved, *data_dir)) {
    throw PathGuardError(fmt::format("Refused to write an application file: {}", display_path(resolved)));
  }
}

}  // namespace dm
