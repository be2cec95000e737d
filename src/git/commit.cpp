/*
 * Converts commit records to and from JSON. CommitType travels as its lower-case name from kNames.
 * CommitNode is written with a fixed member order and read back with its optional texts either
 * null or absent. TimelineFilter is only read, and each of its members is left empty when its key
 * is missing or null.
 */
#include "git/commit.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "app/command_table.h"

namespace dm::git {
namespace {

// This follows the enum's declaration order, and from_json lists the accepted names in this order
// when it refuses one.
constexpr std::array<std::pair<CommitType, std::string_view>, 12> kNames{{
    {CommitType::Feat, "feat"},
    {CommitType::Fix, "fix"},
    {CommitType::Breaking, "breaking"},
    {CommitType::Chore, "chore"},
    {CommitType::Docs, "docs"},
    {CommitType::Refactor, "refactor"},
    {CommitType::Test, "test"},
    {CommitType::Style, "style"},
    {CommitType::Perf, "perf"},
    {CommitType::Ci, "ci"},
    {CommitType::Build, "build"},
    {CommitType::Other, "other"},
}};

// A missing key and a JSON null both give an empty optional; any other value is decoded as a
// string.
void read_optional_text(const Json& j, const char* key, std::optional<std::string>& out) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.reset();
  } else {
    out = args::decode<std::string>(*it);
  }
}

template <class T>
void read_optional_list(const Json& j, const char* key, std::optional<std::vector<T>>& out) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.reset();
  } else {
    out = args::decode<std::vector<T>>(*it);
  }
}

}  // namespace

std::string_view commit_type_name(CommitType type) {
  for (const auto& [t, name] : kNames)
    if (t == type) return name;
  return "other";
}

// An exact, case-sensitive match: "Feat" gives no type.
std::optional<CommitType> parse_commit_type(std::string_view name) {
  for (const auto& [t, n] : kNames)
    if (n == name) return t;
  return std::nullopt;
}

void to_json(Json& j, CommitType type) { j = std::string(commit_type_name(type)); }

void from_json(const Json& j, CommitType& type) {
  if (!j.is_string()) throw Json::type_error::create(302, args::mismatch_text(j, "enum CommitType"), &j);
  const auto& text = j.get_ref<const std::string&>();
  const auto parsed = parse_commit_type(text);
  if (!parsed) {
    std::string expected;
    // Builds "`feat`, `fix`, `breaking`, ..." and leaves the separator off before the first name.
    for (const auto& [t, name] : kNames) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
    throw Json::type_error::create(302, fmt::format("unknown variant `{}`, expected one of {}", text, expected), &j);
  }
  type = *parsed;
}

void to_json(Json& j, const CommitNode& c) {
  // Built member by member into a reserved object: a timeline holds up to 5,000 of these, and
  // keyed insertion would search the members and regrow the object for every field.
  Json::object_t members;
  members.reserve(12);
  // This order is the JSON key order, and write_log_records_json repeats it member for member, so
  // both must change together.
  members.emplace_back("hash", c.hash);
  members.emplace_back("short_hash", c.short_hash);
  members.emplace_back("message", c.message);
  members.emplace_back("body", optional_json(c.body));
  members.emplace_back("author_name", c.author_name);
  members.emplace_back("author_email", c.author_email);
  members.emplace_back("date", c.date);
  // The name is written directly rather than through to_json(CommitType); both give the same text.
  members.emplace_back("commit_type", commit_type_name(c.commit_type));
  members.emplace_back("scope", optional_json(c.scope));
  members.emplace_back("is_breaking", c.is_breaking);
  members.emplace_back("branch", optional_json(c.branch));
  members.emplace_back("refs", c.refs);
  j = Json(std::move(members));
}

void from_json(const Json& j, CommitNode& c) {
  args::require_object(j, "CommitNode");
  args::read_member(j, "hash", c.hash);
  args::read_member(j, "short_hash", c.short_hash);
  args::read_member(j, "message", c.message);
  read_optional_text(j, "body", c.body);
  args::read_member(j, "author_name", c.author_name);
  args::read_member(j, "author_email", c.author_email);
  args::read_member(j, "date", c.date);
  c.commit_type = args::required_member(j, "commit_type").get<CommitType>();
  read_optional_text(j, "scope", c.scope);
  args::read_member(j, "is_breaking", c.is_breaking);
  read_optional_text(j, "branch", c.branch);
  args::read_member(j, "refs", c.refs);
}

// A filter object with no members leaves every field empty, since each read treats a missing key
// like null.
void from_json(const Json& j, TimelineFilter& f) {
  args::require_object(j, "TimelineFilter");
  read_optional_text(j, "date_from", f.date_from);
  read_optional_text(j, "date_to", f.date_to);
  read_optional_list(j, "authors", f.authors);
  read_optional_list(j, "commit_types", f.commit_types);
  read_optional_text(j, "search", f.search);
  read_optional_text(j, "branch", f.branch);
}

}  // namespace dm::git
