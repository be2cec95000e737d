/*
 * Saves a record's stored text as a skill file in the library folder under the data folder. The
 * record is read under the database lock, which is released before any file work. The folder is
 * created when absent, and the file is written atomically under a name made from the record's
 * name.
 */
#include "library/library_folder.h"

#include <system_error>

#include "library/skill_rows.h"
#include "util/atomic_write.h"
#include "util/errors.h"
#include "util/files.h"
#include "util/path_guard.h"

namespace dm::library {
namespace fs = std::filesystem;

fs::path library_dir(const AppHandle& app) { return app.require_data_dir() / "library"; }

std::string get_library_path(const AppHandle& app) { return display_path(library_dir(app)); }

std::string save_skill_to_disk(AppState& state, const AppHandle& app, const std::string& id) {
  Skill skill;
  {
    auto db = state.lock_db();
    skill = get_skill_by_id(*db, id);
  }
  const fs::path folder = library_dir(app);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw CommandError(os_error_text(ec.value()));
  // Two records with the same name write the same file, so the later save replaces the earlier
  // one.
  const fs::path target = safe_join(folder, sanitize_file_stem(skill.name) + ".skill.md");
  try {
    atomic_write(target, skill.raw_content);
  } catch (const AtomicWriteError& e) {
    throw CommandError(e.what());
  }
  return display_path(target);
}

}  // namespace dm::library
