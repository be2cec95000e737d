/*
 * Maps rows of the skills and versions tables to Skill, SkillMeta and VersionEntry values, and
 * writes them back. List columns hold JSON array text: json_list_text writes it and
 * json_list_or_empty reads it, giving an empty list for anything else. Time columns hold RFC 3339
 * text; an unreadable one becomes UtcTime::min with a warning. Rows are read through map_skill_row
 * and map_skill_meta_row. For listings, skill_meta_rows_json writes the same JSON directly from a
 * stepped statement, copying stored lists raw when they are already compact. insert_skill and
 * update_skill_record check limits, re-render raw_content from the fields and then write the row.
 */
#include "library/skill_rows.h"

#include <fmt/format.h>

#include "library/skill_markdown.h"
#include "util/json.h"
#include "util/log.h"
#include "util/time.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace dm::library {
namespace {

// The column order is the index order map_skill_row reads, 0 to 16. COALESCE makes a NULL
// artifact_type read as "skill".
constexpr std::string_view kSkillColumns =
    "SELECT id, name, description, version, triggers, platforms, depends, tags, author, license, source_url, body, "
    "raw_content, file_path, created_at, updated_at, COALESCE(artifact_type, 'skill') FROM skills";

// The column order is the index order used by map_skill_meta_row and skill_meta_rows_json, 0 to
// 10.
constexpr std::string_view kMetaColumns =
    "SELECT id, name, description, version, triggers, platforms, tags, author, created_at, updated_at, "
    "COALESCE(artifact_type, 'skill') FROM skills";

// Looks up only the id with the given query, then loads the full record through get_skill_by_id.
// The inner scope destroys the first statement before that second query runs.
std::optional<Skill> load_by_id_query(db::Connection& c, std::string_view sql, std::string_view value) {
  std::string id;
  {
    auto stmt = c.prepare(sql);
    stmt.bind(1, value);
    if (!stmt.step()) return std::nullopt;
    id = stmt.text(0);
  }
  return get_skill_by_id(c, id);
}

// Steps the statement until it is exhausted, mapping each row.
std::vector<SkillMeta> collect_metas(db::Statement& stmt) {
  std::vector<SkillMeta> out;
  while (stmt.step()) out.push_back(map_skill_meta_row(stmt));
  return out;
}

// One JSON string literal at `pos` (advanced past it); nothing when the text is not one.
std::optional<std::string> read_json_string(std::string_view text, size_t& pos) {
  // Reads one JSON string with the standard escapes. It returns nothing for a raw control
  // character, a bad or unknown escape, an unpaired surrogate, a missing closing quote or a result
  // that is not UTF-8.
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  ++pos;
  std::string out;
  while (pos < text.size()) {
    const char ch = text[pos++];
    if (ch == '"') return is_valid_utf8(out) ? std::optional<std::string>(std::move(out)) : std::nullopt;
    if (static_cast<unsigned char>(ch) < 0x20) return std::nullopt;
    if (ch != '\\') {
      out.push_back(ch);
      continue;
    }
    if (pos >= text.size()) return std::nullopt;
    const char esc = text[pos++];
    switch (esc) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // Reads exactly four hex digits in either case, advancing pos; anything else fails.
        auto hex4 = [&](uint32_t& value) {
          if (pos + 4 > text.size()) return false;
          value = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text[pos++];
            value <<= 4;
            if (h >= '0' && h <= '9')
              value |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
              value |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
              value |= static_cast<uint32_t>(h - 'A' + 10);
            else
              return false;
          }
          return true;
        };
        uint32_t cp = 0;
        if (!hex4(cp)) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = 0;
          if (pos + 2 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return std::nullopt;
          pos += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::nullopt;
        }
        append_utf8(out, cp);
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

// All or nothing: any flaw anywhere gives an empty list rather than the items read so far. For
// example, ["a",1] gives {} and not {"a"}. Whitespace is allowed around tokens.
std::vector<std::string> json_list_or_empty(std::string_view text) {
  // Hand-written, since every listed record decodes three of these: a JSON array of strings
  // and nothing else, or an empty list.
  std::vector<std::string> out;
  size_t pos = 0;
  auto skip_ws = [&] {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
      ++pos;
  };
  skip_ws();
  // The text must open with "[" after optional whitespace; pos moves past it.
  if (pos >= text.size() || text[pos++] != '[') return {};
  skip_ws();
  // "[]" counts only when nothing but whitespace follows it.
  if (pos < text.size() && text[pos] == ']') {
    ++pos;
    skip_ws();
    return pos == text.size() ? out : std::vector<std::string>{};
  }
  while (true) {
    skip_ws();
    auto item = read_json_string(text, pos);
    if (!item) return {};
    out.push_back(std::move(*item));
    skip_ws();
    // After each item only "," or "]" may follow. A trailing comma fails, because the next pass
    // expects a string.
    if (pos >= text.size()) return {};
    const char next = text[pos++];
    if (next == ']') break;
    if (next != ',') return {};
  }
  skip_ws();
  // Any text after the closing bracket voids the whole list.
  return pos == text.size() ? out : std::vector<std::string>{};
}

std::string json_list_text(const std::vector<std::string>& items) {
  try {
    return Json(items).dump();
  } catch (const Json::exception& e) {
    // A Json exception from dumping the list is reported as a DbError serialization error.
    throw DbError::serialization(e.what());
  }
}

// Never throws. An unparsable time is logged with its column label and read as UtcTime::min.
UtcTime parse_db_timestamp(std::string_view text, std::string_view label) {
  if (auto parsed = parse_rfc3339(text)) return *parsed;
  log::warn(log::target::db, "[db] malformed timestamp in {}: {} — using MIN_UTC sentinel", label, text);
  return UtcTime::min();
}

// Indexes follow kSkillColumns. source_url and file_path are nullable. A list column that is not a
// JSON array of strings becomes an empty list.
Skill map_skill_row(const db::Statement& row) {
  Skill s;
  s.id = row.text(0);
  s.name = row.text(1);
  s.description = row.text(2);
  s.version = row.text(3);
  s.triggers = json_list_or_empty(row.text(4));
  s.platforms = json_list_or_empty(row.text(5));
  s.depends = json_list_or_empty(row.text(6));
  s.tags = json_list_or_empty(row.text(7));
  s.author = row.text(8);
  s.license = row.text(9);
  s.source_url = row.optional_text(10);
  s.body = row.text(11);
  s.raw_content = row.text(12);
  s.file_path = row.optional_text(13);
  s.created_at = parse_db_timestamp(row.text(14), "skills.created_at");
  s.updated_at = parse_db_timestamp(row.text(15), "skills.updated_at");
  s.artifact_type = row.text(16);
  return s;
}

SkillMeta map_skill_meta_row(const db::Statement& row) {
  SkillMeta m;
  m.id = row.text(0);
  m.name = row.text(1);
  m.description = row.text(2);
  m.version = row.text(3);
  m.triggers = json_list_or_empty(row.text(4));
  m.platforms = json_list_or_empty(row.text(5));
  m.tags = json_list_or_empty(row.text(6));
  m.author = row.text(7);
  m.created_at = parse_db_timestamp(row.text(8), "skills.created_at");
  m.updated_at = parse_db_timestamp(row.text(9), "skills.updated_at");
  m.artifact_type = row.text(10);
  return m;
}

std::optional<Skill> find_skill_by_id(db::Connection& c, std::string_view id) {
  // No row gives nullopt; get_skill_by_id turns that into DbError::not_found.
  auto stmt = c.prepare(std::string(kSkillColumns) + " WHERE id = ?1");
  stmt.bind(1, id);
  if (!stmt.step()) return std::nullopt;
  return map_skill_row(stmt);
}

Skill get_skill_by_id(db::Connection& c, std::string_view id) {
  std::optional<Skill> skill = find_skill_by_id(c, id);
  if (!skill) throw DbError::not_found();
  return std::move(*skill);
}

db::Statement prepare_skill_metas(db::Connection& c, const std::optional<std::string>& artifact_type) {
  // Newest first. The filter compares the column itself, so rows whose artifact_type is NULL,
  // which are shown as "skill" through COALESCE, do not match a filter of "skill".
  if (!artifact_type) return c.prepare(std::string(kMetaColumns) + " ORDER BY created_at DESC");
  auto stmt = c.prepare(std::string(kMetaColumns) + " WHERE artifact_type = ?1 ORDER BY created_at DESC");
  stmt.bind(1, *artifact_type);
  return stmt;
}

db::Statement prepare_skill_meta_search(db::Connection& c, std::string_view match) {
  // Joins the full-text table on rowid and orders by its rank column.
  auto stmt = c.prepare(
      "SELECT s.id, s.name, s.description, s.version, s.triggers, s.platforms, s.tags, s.author, s.created_at, "
      "s.updated_at, COALESCE(s.artifact_type, 'skill') FROM skills s JOIN skills_fts fts ON fts.rowid = s.rowid "
      "WHERE skills_fts MATCH ?1 ORDER BY rank");
  stmt.bind(1, match);
  return stmt;
}

std::vector<SkillMeta> list_skill_metas(db::Connection& c) {
  // Every record, with no type filter, newest first.
  auto stmt = prepare_skill_metas(c);
  return collect_metas(stmt);
}

namespace {

// Whether a stored list is already the exact text dump_json gives for it: "[" then plain strings
// (no escapes, no control characters, valid UTF-8) joined by "," then "]". Lists our own code
// stored always are, so they are copied as they stand.
bool is_compact_plain_string_list(std::string_view text) {
  const size_t n = text.size();
  // The text must be at least "[]" and start and end with brackets; "[]" itself passes at once.
  if (n < 2 || text.front() != '[' || text.back() != ']') return false;
  if (n == 2) return true;
  size_t pos = 1;
  while (true) {
    // Each item must start right after "[" or "," with a quote. For example, ["a", "b"] fails on
    // the space and is rewritten as ["a","b"].
    if (text[pos++] != '"') return false;
    while (pos < n && text[pos] != '"') {
      const auto ch = static_cast<unsigned char>(text[pos]);
      // Escapes and control characters send the list to a full decode and rewrite instead.
      if (ch < 0x20 || ch == '\\') return false;
      ++pos;
    }
    // The closing quote must come before the final bracket.
    if (pos >= n - 1) return false;  // no closing quote before the final bracket
    ++pos;
    // The UTF-8 check runs once, over the whole text, when the last item ends just before "]".
    if (pos == n - 1) return is_valid_utf8(text);
    if (text[pos++] != ',') return false;
  }
}

// Text that is already compact is copied raw. Anything else is decoded and rewritten, so an
// unreadable stored list is written as [].
void write_list_column(JsonWriter& w, std::string_view stored) {
  if (is_compact_plain_string_list(stored)) {
    w.raw(stored);
    return;
  }
  w.begin_array();
  for (const std::string& item : json_list_or_empty(stored)) w.string(item);
  w.end_array();
}

// A stored time is written as the canonical text of the instant it names. A record's two times
// are mostly the same text (a record never edited), so the last text read well is remembered
// with what it was written as; a text that cannot be read is never remembered, so each one still
// goes through parse_db_timestamp and its warning.
class TimeColumnWriter {
 public:
  void write(JsonWriter& w, std::string_view stored, std::string_view label) {
    // Parsing runs unless the stored text equals the last readable text. When updated_at is the
    // same text as created_at, the second write reuses written_ without parsing.
    if (!remembered_ || stored != stored_) {
      const std::optional<UtcTime> read = parse_rfc3339(stored);
      written_.clear();
      // An unreadable time is written as the canonical text of UtcTime::min.
      append_rfc3339(written_, read ? *read : parse_db_timestamp(stored, label));
      // Only a readable time is remembered, so an unreadable text repeated in the next column is
      // parsed and warned about again.
      remembered_ = read.has_value();
      stored_.assign(stored);
    }
    w.string(written_);
  }

 private:
  std::string stored_;
  std::string written_;
  bool remembered_ = false;
};

}  // namespace

// The number of rows in skills.
size_t count_skills(db::Connection& c) { return static_cast<size_t>(c.query_int64("SELECT COUNT(*) FROM skills")); }

// rows_at_most only sizes the reservation; rows beyond it are still written. One TimeColumnWriter
// serves every row, so its cached text can carry over from one row to the next.
JsonText skill_meta_rows_json(db::Statement& stmt, size_t rows_at_most) {
  // Member for member what to_json(SkillMeta) writes for map_skill_meta_row of the same row.
  JsonWriter w;
  // Room reserved but never written costs address space only, so the estimate is generous:
  // a record's member names and punctuation with short values take about 360 bytes.
  constexpr size_t kRowBytes = 1024;
  // For example, 100 rows reserve 102,400 bytes.
  w.reserve(rows_at_most * kRowBytes);
  TimeColumnWriter times;
  w.begin_array();
  while (stmt.step()) {
    w.begin_object();
    w.plain_key("id");
    w.string(stmt.text_view(0));
    w.plain_key("name");
    w.string(stmt.text_view(1));
    w.plain_key("description");
    w.string(stmt.text_view(2));
    w.plain_key("version");
    w.string(stmt.text_view(3));
    w.plain_key("triggers");
    write_list_column(w, stmt.text_view(4));
    w.plain_key("platforms");
    write_list_column(w, stmt.text_view(5));
    w.plain_key("tags");
    write_list_column(w, stmt.text_view(6));
    w.plain_key("author");
    w.string(stmt.text_view(7));
    w.plain_key("created_at");
    times.write(w, stmt.text_view(8), "skills.created_at");
    w.plain_key("updated_at");
    times.write(w, stmt.text_view(9), "skills.updated_at");
    w.plain_key("artifact_type");
    w.string(stmt.text_view(10));
    w.end_object();
  }
  w.end_array();
  return {w.take()};
}

void check_record_limits(std::string_view name, std::string_view description, const std::vector<std::string>& triggers,
                         const std::vector<std::string>& tags) {
  // Sizes are in bytes, not characters. Only name, description, triggers and tags are checked;
  // platforms are not.
  auto over = [](std::string_view what, size_t size, size_t limit) {
    throw RecordLimitError(fmt::format("{} is too long: {} bytes (at most {})", what, size, limit));
  };
  if (name.size() > kMaxNameBytes) over("name", name.size(), kMaxNameBytes);
  if (description.size() > kMaxDescriptionBytes) over("description", description.size(), kMaxDescriptionBytes);
  // For each list, the count is checked before each value's size. The first limit broken throws
  // RecordLimitError, so at most one problem is reported.
  for (const auto& [what, values] : {std::pair{"trigger", &triggers}, std::pair{"tag", &tags}}) {
    if (values->size() > kMaxListValues)
      throw RecordLimitError(fmt::format("too many {}s: {} (at most {})", what, values->size(), kMaxListValues));
    for (const auto& v : *values)
      if (v.size() > kMaxListValueBytes) over(what, v.size(), kMaxListValueBytes);
  }
}

// Limits are checked before anything is written. The record gets a new random id and a version of
// "1.0.0". depends is stored as "[]" and file_path as NULL. Both times are written as the same
// text.
Skill insert_skill(db::Connection& c, NewSkill record) {
  check_record_limits(record.name, record.description, record.triggers, record.tags);
  Skill s;
  s.id = uuid_v4();
  s.created_at = s.updated_at = UtcTime::now();
  s.name = record.name;
  s.description = record.description;
  s.version = "1.0.0";
  s.triggers = std::move(record.triggers);
  s.platforms = std::move(record.platforms);
  s.tags = std::move(record.tags);
  s.author = record.author;
  s.license = record.license;
  s.source_url = std::move(record.source_url);
  s.body = record.body;
  s.artifact_type = record.artifact_type;
  // raw_content is rendered from the fields, so the stored file text matches the record.
  s.raw_content = render_skill_markdown(s.name, s.description, s.version, s.triggers, s.platforms, s.tags, s.author,
                                        s.license, s.body);
  const std::string now = format_rfc3339(s.created_at);
  c.prepare(
       "INSERT INTO skills (id, name, description, version, triggers, platforms, depends, tags, author, license, "
       "source_url, body, raw_content, file_path, created_at, updated_at, artifact_type) VALUES (?1, ?2, ?3, ?4, ?5, "
       "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)")
      .bind_all(s.id, s.name, s.description, s.version, json_list_text(s.triggers), json_list_text(s.platforms),
                std::string_view("[]"), json_list_text(s.tags), s.author, s.license, s.source_url, s.body,
                s.raw_content, nullptr, now, now, s.artifact_type)
      .execute();
  return s;
}

Skill update_skill_record(db::Connection& c, std::string_view id, const SkillUpdate& u) {
  // A missing id throws DbError::not_found before anything changes. Fields unset in u keep their
  // stored values. Author, license, source_url, depends, file_path and created_at are never
  // changed here.
  Skill s = get_skill_by_id(c, id);
  if (u.name) s.name = *u.name;
  if (u.description) s.description = *u.description;
  if (u.body) s.body = *u.body;
  if (u.platforms) s.platforms = *u.platforms;
  if (u.triggers) s.triggers = *u.triggers;
  if (u.tags) s.tags = *u.tags;
  if (u.version) s.version = *u.version;
  if (u.artifact_type) s.artifact_type = *u.artifact_type;
  // Limits are checked on the merged record, so an update that leaves an old over-long value in
  // place also fails.
  check_record_limits(s.name, s.description, s.triggers, s.tags);
  const std::string platforms = json_list_text(s.platforms);
  const std::string triggers = json_list_text(s.triggers);
  const std::string tags = json_list_text(s.tags);
  // raw_content is rendered again so it follows the changed fields.
  s.raw_content = render_skill_markdown(s.name, s.description, s.version, s.triggers, s.platforms, s.tags, s.author,
                                        s.license, s.body);
  s.updated_at = UtcTime::now();
  c.prepare(
       "UPDATE skills SET name = ?1, description = ?2, body = ?3, platforms = ?4, triggers = ?5, tags = ?6, version "
       "= ?7, updated_at = ?8, artifact_type = ?9, raw_content = ?10 WHERE id = ?11")
      .bind_all(s.name, s.description, s.body, platforms, triggers, tags, s.version, format_rfc3339(s.updated_at),
                s.artifact_type, s.raw_content, s.id)
      .execute();
  return s;
}

std::optional<Skill> find_skill_id_by_name(db::Connection& c, std::string_view name) {
  // Returns the full record despite the name. When several rows share the name, the database
  // returns whichever row it finds first.
  return load_by_id_query(c, "SELECT id FROM skills WHERE name = ?1 LIMIT 1", name);
}

std::optional<Skill> find_skill_id_by_file_path(db::Connection& c, std::string_view file_path) {
  return load_by_id_query(c, "SELECT id FROM skills WHERE file_path = ?1 LIMIT 1", file_path);
}

// Both ids must match, so a version id that belongs to another skill is not found. A missing row
// throws DbError::sqlite with db::kNoRowsText.
VersionEntry get_version(db::Connection& c, std::string_view version_id, std::string_view skill_id) {
  auto stmt = c.prepare(
      "SELECT id, skill_id, version, content, message, created_at FROM versions WHERE id = ?1 AND skill_id = ?2");
  stmt.bind_all(version_id, skill_id);
  if (!stmt.step()) throw DbError::sqlite(std::string(db::kNoRowsText));
  return {stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4), stmt.text(5)};
}

std::string insert_version(db::Connection& c, std::string_view skill_id, std::string_view version,
                           std::string_view content, std::string_view message) {
  // Each version gets a new random id and a created_at of the current time; the id is returned to
  // the caller.
  const std::string id = uuid_v4();
  c.prepare(
       "INSERT INTO versions (id, skill_id, version, content, message, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
      .bind_all(id, skill_id, version, content, message, now_rfc3339())
      .execute();
  return id;
}

std::string insert_version_with_source(db::Connection& c, std::string_view skill_id, std::string_view version,
                                       std::string_view content, std::string_view message, std::string_view source) {
  // The same as insert_version, but it also fills the source column.
  const std::string id = uuid_v4();
  c.prepare(
       "INSERT INTO versions (id, skill_id, version, content, message, created_at, source) VALUES (?1, ?2, ?3, ?4, "
       "?5, ?6, ?7)")
      .bind_all(id, skill_id, version, content, message, now_rfc3339(), source)
      .execute();
  return id;
}

}  // namespace dm::library
