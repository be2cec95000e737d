// The library record, its list form, its partial update and a saved version.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/time.h"

namespace dm::library {

// A full record; raw_content is the text that save_skill_to_disk writes to the library file
// unchanged.
struct Skill {
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  std::vector<std::string> triggers;
  std::vector<std::string> platforms;
  std::vector<std::string> depends;
  std::vector<std::string> tags;
  std::string author;
  std::string license;
  // source_url and file_path are written as JSON null when unset.
  std::optional<std::string> source_url;
  std::string body;
  std::string raw_content;
  std::optional<std::string> file_path;
  UtcTime created_at;
  UtcTime updated_at;
  std::string artifact_type;
};

// The listing form: a Skill without depends, license, source_url, body, raw_content and file_path.
// skill_meta_from_skill fills it in this field order.
struct SkillMeta {
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  std::vector<std::string> triggers;
  std::vector<std::string> platforms;
  std::vector<std::string> tags;
  std::string author;
  UtcTime created_at;
  UtcTime updated_at;
  std::string artifact_type;
};

// Absent (or null) fields leave the stored value unchanged.
struct SkillUpdate {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> body;
  // A present empty array is held as a set optional, so it differs from an absent key.
  std::optional<std::vector<std::string>> triggers;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> version;
  std::optional<std::string> artifact_type;
};

// A saved version of a record's content; skill_id names the record it belongs to.
struct VersionEntry {
  std::string id;
  std::string skill_id;
  std::string version;
  std::string content;
  std::string message;
  std::string created_at;  // stored text, passed through
};

SkillMeta skill_meta_from_skill(const Skill& skill);

void to_json(Json& j, const Skill& s);
void to_json(Json& j, const SkillMeta& s);
void to_json(Json& j, const VersionEntry& v);
void from_json(const Json& j, SkillUpdate& u);

}  // namespace dm::library
