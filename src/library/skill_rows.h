// Shared row functions over `skills` and `versions`. The caller holds the database lock.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "library/records.h"
#include "util/json_writer.h"

namespace dm::library {

// A list column decoded as a JSON array of strings; anything else reads as empty.
std::vector<std::string> json_list_or_empty(std::string_view text);
// Compact JSON array text of a list.
std::string json_list_text(const std::vector<std::string>& items);
// An RFC 3339 stored time; a malformed one is logged and read as the earliest time.
UtcTime parse_db_timestamp(std::string_view text, std::string_view label);

Skill map_skill_row(const db::Statement& row);
SkillMeta map_skill_meta_row(const db::Statement& row);

// The record with this id: none when there is no such row; a broken database throws.
std::optional<Skill> find_skill_by_id(db::Connection& c, std::string_view id);
// The same where a missing record is the caller's failure: throws DbError::not_found() ("Not found").
Skill get_skill_by_id(db::Connection& c, std::string_view id);
std::vector<SkillMeta> list_skill_metas(db::Connection& c);

// The listing columns (as the meta select names them) of every row `stmt` steps to, written straight
// to a JSON array of the text each row's SkillMeta gives, without building the records first.
// `rows_at_most` bounds the rows it can step to (zero when unknown): the text's room is taken
// once for that many, so a large listing is not copied again each time it outgrows its buffer.
JsonText skill_meta_rows_json(db::Statement& stmt, size_t rows_at_most = 0);
// How many records the library holds: the bound for a listing or a search of it.
size_t count_skills(db::Connection& c);
// The listing select: every record, newest first; optionally of one artifact type.
db::Statement prepare_skill_metas(db::Connection& c, const std::optional<std::string>& artifact_type = std::nullopt);
// The same columns of the records matching an FTS5 query, best match first.
db::Statement prepare_skill_meta_search(db::Connection& c, std::string_view match);

// Bounds on a record's listed values, so one hostile record cannot make every listing slow:
// the name, each trigger and each tag at most 1 KiB, the description at most 64 KiB, and at
// most 256 triggers and 256 tags.
inline constexpr size_t kMaxNameBytes = 1024;
inline constexpr size_t kMaxDescriptionBytes = 64 * 1024;
inline constexpr size_t kMaxListValueBytes = 1024;
inline constexpr size_t kMaxListValues = 256;

// A record value over its bound; what() names the value and the bound.
class RecordLimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws RecordLimitError when a value is over its bound.
void check_record_limits(std::string_view name, std::string_view description, const std::vector<std::string>& triggers,
                         const std::vector<std::string>& tags);

// A new record's own values; the row gets its id, first version and times on insert. The
// views must outlive the insert_skill call.
struct NewSkill {
  std::string_view name{};
  std::string_view description{};
  std::string_view body{};
  std::vector<std::string> platforms{};
  std::vector<std::string> triggers{};
  std::vector<std::string> tags{};
  std::string_view author{};
  std::string_view license{};
  std::optional<std::string> source_url{};
  std::string_view artifact_type{};
};

// Both refuse a record over the bounds above (RecordLimitError) before writing anything.
Skill insert_skill(db::Connection& c, NewSkill record);

Skill update_skill_record(db::Connection& c, std::string_view id, const SkillUpdate& update);

// The record with this name or origin file, as find_skill_by_id.
std::optional<Skill> find_skill_id_by_name(db::Connection& c, std::string_view name);
std::optional<Skill> find_skill_id_by_file_path(db::Connection& c, std::string_view file_path);

VersionEntry get_version(db::Connection& c, std::string_view version_id, std::string_view skill_id);
std::string insert_version(db::Connection& c, std::string_view skill_id, std::string_view version,
                           std::string_view content, std::string_view message);
std::string insert_version_with_source(db::Connection& c, std::string_view skill_id, std::string_view version,
                                       std::string_view content, std::string_view message, std::string_view source);

}  // namespace dm::library
