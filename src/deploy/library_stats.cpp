/*
 * Takes the library's counts under one database lock: skills, registered projects, and assignments
 * summed over every project as the synced count, each clamped to 32 bits; to_json writes the four
 * as one object.
 */
#include "deploy/library_stats.h"

#include <algorithm>

#include "deploy/deploy_rows.h"
#include "library/skill_rows.h"

namespace dm::deploy {

void to_json(Json& j, const LibraryStats& s) {
  j = Json::object();
  j["total_skills"] = s.total_skills;
  j["total_projects"] = s.total_projects;
  j["synced"] = s.synced;
  j["out_of_sync"] = s.out_of_sync;
}

namespace {

uint32_t clamp_u32(size_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

}  // namespace

LibraryStats get_library_stats(AppState& state) {
  auto db = state.lock_db();
  const auto skills = library::list_skill_metas(*db);
  const auto projects = list_projects_with_skills(*db);
  LibraryStats stats;
  stats.total_skills = clamp_u32(skills.size());
  stats.total_projects = clamp_u32(projects.size());
  uint64_t synced = 0;
  for (const auto& project : projects) synced += project.skills.size();
  stats.synced = clamp_u32(synced);
  // Floored at zero, so 10 skills with 12 assignments gives 0 rather than wrapping.
  stats.out_of_sync = stats.total_skills - std::min(stats.total_skills, stats.synced);
  return stats;
}

}  // namespace dm::deploy
