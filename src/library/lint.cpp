/*
 * Checks library records against fixed metadata rules and returns the findings as JSON. lint_skill
 * reads one record and every record's triggers under a single database lock. lint_all reads all
 * records once, then counts triggers and runs the rules after the lock is released. Both build a
 * TriggerUsers count first, because the duplicate-trigger rule needs to know how many records
 * share each trigger. lint_subject then applies the rules in a fixed order.
 */
#include "library/lint.h"

#include <fmt/format.h>

#include <array>
#include <unordered_set>

#include "app/command_table.h"
#include "library/skill_rows.h"
#include "util/utf8.h"

namespace dm::library {
namespace {

// A body with more than this many words draws an info finding; exactly 5000 words passes.
constexpr size_t kMaxBodyWords = 5000;

LintResult finding(std::string_view level, std::string_view rule, std::string message) {
  return LintResult{std::string(level), std::string(rule), std::move(message), std::nullopt};
}

// The column order must match the SELECT in lint_all: id, description, body, version, triggers,
// platforms.
LintSubject subject_from_row(const db::Statement& row) {
  LintSubject s;
  s.id = row.text(0);
  s.description = row.text(1);
  s.body = row.text(2);
  s.version = row.text(3);
  s.triggers = json_list_or_empty(row.text(4));
  s.platforms = json_list_or_empty(row.text(5));
  return s;
}

}  // namespace

void to_json(Json& j, const LintResult& r) {
  j = Json::object();
  j["level"] = r.level;
  j["rule"] = r.rule;
  j["message"] = r.message;
  // line is always written as null, because finding() leaves it unset.
  j["line"] = optional_json(r.line);
}

void count_trigger_users(TriggerUsers& users, const std::vector<std::string>& triggers) {
  // A single trigger cannot repeat, so the set that keeps a record from being counted twice is
  // skipped.
  if (triggers.size() == 1) {
    ++users[triggers.front()];
    return;
  }
  std::unordered_set<std::string_view> seen;
  for (const auto& t : triggers) {
    if (seen.insert(t).second) ++users[t];
  }
}

size_t count_words(std::string_view text) {
  // Byte classes: 0 word byte (ASCII or a byte that starts no valid sequence), 1 ASCII white
  // space, 2 the lead byte of a multi-byte sequence, which is decoded.
  static constexpr auto kClass = [] {
    std::array<uint8_t, 256> table{};
    for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[static_cast<size_t>(c)] = 1;
    // 0xC2 through 0xF4 are the only lead bytes of valid multi-byte sequences; 0x80 to 0xC1 and
    // 0xF5 to 0xFF stay class 0 and count as word bytes.
    for (int c = 0xC2; c <= 0xF4; ++c) table[static_cast<size_t>(c)] = 2;
    return table;
  }();
  size_t words = 0;
  bool in_word = false;
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const uint8_t cls = kClass[static_cast<unsigned char>(text[i])];
    bool space = cls == 1;
    size_t step = 1;
    if (cls == 2) {
      // An invalid sequence at a lead byte has length 0, so it falls back to a one-byte step as a
      // word byte.
      if (const size_t len = utf8_sequence_length(text, i); len > 0) {
        space = is_unicode_whitespace(utf8_decode_at(text, i, len));
        step = len;
      }
    }
    // A word is counted at each non-space byte or character that follows a space or the start; for
    // example, "a  b" gives 2.
    words += !space && !in_word;
    in_word = !space;
    i += step;
  }
  return words;
}

std::vector<LintResult> lint_subject(const LintSubject& s, const TriggerUsers& users) {
  std::vector<LintResult> out;
  if (s.triggers.empty()) out.push_back(finding("warning", "missing-triggers", "Skill has no triggers defined"));
  if (s.description.empty() || s.description == "No description") {
    out.push_back(finding("warning", "missing-description", "Skill has no description"));
  }
  if (const size_t words = count_words(s.body); words > kMaxBodyWords) {
    out.push_back(
        finding("info", "too-long", fmt::format("Skill body is {} words (exceeds {})", words, kMaxBodyWords)));
  }
  for (const auto& trigger : s.triggers) {
    const auto it = users.find(trigger);
    // The record itself is one of the users.
    const uint32_t others = it == users.end() || it->second == 0 ? 0 : it->second - 1;
    if (others > 0) {
      out.push_back(finding("warning", "duplicate-trigger",
                            fmt::format("Trigger '{}' is used by {} other skill(s)", trigger, others)));
    }
  }
  if (s.version == "0.0.1" || s.version == "1.0.0") {
    out.push_back(finding("info", "default-version", "Skill is using default version number"));
  }
  if (s.platforms.empty()) {
    out.push_back(finding("warning", "missing-platforms", "Skill has no target platforms specified"));
  }
  return out;
}

std::vector<LintResult> lint_skill(AppState& state, const std::string& id) {
  LintSubject subject;
  TriggerUsers users;
  {
    auto db = state.lock_db();
    const Skill skill = get_skill_by_id(*db, id);
    subject = LintSubject{skill.id, skill.description, skill.body, skill.version, skill.triggers, skill.platforms};
    // Every record's triggers are counted, the linted record included, as lint_subject requires.
    auto rows = db->prepare("SELECT triggers FROM skills");
    while (rows.step()) count_trigger_users(users, json_list_or_empty(rows.text(0)));
  }
  return lint_subject(subject, users);
}

Json lint_all(AppState& state) {
  std::vector<LintSubject> subjects;
  {
    auto db = state.lock_db();
    auto rows = db->prepare("SELECT id, description, body, version, triggers, platforms FROM skills");
    while (rows.step()) subjects.push_back(subject_from_row(rows));
  }
  TriggerUsers users;
  for (const auto& s : subjects) count_trigger_users(users, s.triggers);
  // Ids are primary keys, so every key is new: append to the object's member list directly
  // (an ordered object's operator[] searches its members, which is quadratic over a library).
  Json out = Json::object();
  auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(*out.get_ptr<Json::object_t*>());
  for (const auto& s : subjects) {
    auto results = lint_subject(s, users);
    if (!results.empty()) members.emplace_back(lossy_utf8(s.id), Json(results));
  }
  return out;
}

void register_lint_commands(CommandTable& t) {
  using K = CommandKind;
  // Both commands hold the database lock only while reading; lint_skill takes the parameter id.
  t.add("lint_skill", K::Asynchronous, lint_skill, {"id"});
  t.add("lint_all", K::Asynchronous, lint_all, {});
}

}  // namespace dm::library
