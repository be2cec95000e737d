// The library's counts as the library view shows them: skills in the library, registered
// projects and the skills assigned to them. Assignments live with the registered projects,
// so the counts are taken here rather than in the library.
#pragma once
#include <cstdint>

#include "app/app_state.h"
#include "util/json.h"

namespace dm::deploy {

struct LibraryStats {
  uint32_t total_skills = 0;
  uint32_t total_projects = 0;
  uint32_t synced = 0;
  uint32_t out_of_sync = 0;
};

void to_json(Json& j, const LibraryStats& s);

LibraryStats get_library_stats(AppState& state);

}  // namespace dm::deploy
