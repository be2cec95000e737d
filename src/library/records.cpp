/*
 * Converts library records to and from JSON. A Skill becomes a full object, and a SkillMeta
 * becomes its list form, which skill_meta_from_skill cuts from a Skill. A SkillUpdate is read from
 * a request object field by field, leaving absent or null fields unset.
 */
#include "library/records.h"

namespace dm::library {
namespace {

template <class T>
void read_optional(const Json& j, const char* key, std::optional<T>& out) {
  // Absent and null keys both leave out untouched, so a request cannot clear a field by sending
  // null.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  // A present value of the wrong type throws the JSON library's type error, and fields read before
  // it stay set.
  out = it->template get<T>();
}

}  // namespace

SkillMeta skill_meta_from_skill(const Skill& s) {
  // The braced values must follow SkillMeta's field order, because the struct is
  // aggregate-initialized.
  return {s.id,   s.name,   s.description, s.version,    s.triggers,     s.platforms,
          s.tags, s.author, s.created_at,  s.updated_at, s.artifact_type};
}

void to_json(Json& j, const Skill& s) {
  j = Json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["description"] = s.description;
  j["version"] = s.version;
  j["triggers"] = s.triggers;
  j["platforms"] = s.platforms;
  j["depends"] = s.depends;
  j["tags"] = s.tags;
  j["author"] = s.author;
  j["license"] = s.license;
  j["source_url"] = optional_json(s.source_url);
  j["body"] = s.body;
  j["raw_content"] = s.raw_content;
  j["file_path"] = optional_json(s.file_path);
  // Times become RFC 3339 text here, while a VersionEntry's created_at is passed through as
  // stored.
  j["created_at"] = format_rfc3339(s.created_at);
  j["updated_at"] = format_rfc3339(s.updated_at);
  j["artifact_type"] = s.artifact_type;
}

void to_json(Json& j, const SkillMeta& s) {
  // Listings hold thousands of these: the members go in, in order, without a key search each.
  j = Json::object();
  auto& members = j.get_ref<Json::object_t&>();
  members.reserve(11);
  members.emplace_back("id", s.id);
  members.emplace_back("name", s.name);
  members.emplace_back("description", s.description);
  members.emplace_back("version", s.version);
  members.emplace_back("triggers", s.triggers);
  members.emplace_back("platforms", s.platforms);
  members.emplace_back("tags", s.tags);
  members.emplace_back("author", s.author);
  members.emplace_back("created_at", format_rfc3339(s.created_at));
  members.emplace_back("updated_at", format_rfc3339(s.updated_at));
  members.emplace_back("artifact_type", s.artifact_type);
}

void to_json(Json& j, const VersionEntry& v) {
  j = Json::object();
  j["id"] = v.id;
  j["skill_id"] = v.skill_id;
  j["version"] = v.version;
  j["content"] = v.content;
  j["message"] = v.message;
  j["created_at"] = v.created_at;
}

void from_json(const Json& j, SkillUpdate& u) {
  // A non-object is refused with the library's own type-error code, so callers see one kind of
  // error for every mismatched type.
  if (!j.is_object()) throw Json::type_error::create(302, "invalid type: expected struct SkillUpdate", &j);
  read_optional(j, "name", u.name);
  read_optional(j, "description", u.description);
  read_optional(j, "body", u.body);
  read_optional(j, "triggers", u.triggers);
  read_optional(j, "platforms", u.platforms);
  read_optional(j, "tags", u.tags);
  read_optional(j, "version", u.version);
  read_optional(j, "artifact_type", u.artifact_type);
}

}  // namespace dm::library
