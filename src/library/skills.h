// The library's record commands: create, read, update (with auto-saved versions), delete, list.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "library/records.h"
#include "util/json_writer.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::library {

Skill create_skill(AppState& state, const std::string& name, const std::string& description, const std::string& body,
                   const std::vector<std::string>& platforms, const std::vector<std::string>& triggers,
                   const std::vector<std::string>& tags, const std::optional<std::string>& artifact_type);
Skill get_skill(AppState& state, const std::string& id);
Skill update_skill(AppState& state, const std::string& id, const SkillUpdate& updates);
bool delete_skill(AppState& state, const std::string& id);
// Listings are written straight to JSON text (an array of SkillMeta records).
JsonText list_skills(AppState& state);
JsonText list_skills_by_type(AppState& state, const std::string& artifact_type);

void register_skill_commands(CommandTable& table);

}  // namespace dm::library
