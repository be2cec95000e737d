/*
 * Reads one JSON line of a session transcript and appends the events it holds: user prompts, and
 * skill invocations found either as assistant tool calls or as attachments. gather_line_events
 * parses the line with the caller's simdjson parser and copies sessionId and timestamp into a base
 * event. It then dispatches on the record's type, and the attachment check runs for every object
 * record. Invocations taken from tool calls also carry a SHA-256 of their input in a canonical,
 * key-sorted form.
 */
#include "sessions/transcript_lines.h"

#include <simdjson.h>

#include <nlohmann/json.hpp>

#include "util/sha256.h"
#include "util/utf8.h"

namespace dm::sessions {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

std::optional<element> at(element e, std::string_view pointer) {
  auto r = e.at_pointer(pointer);
  // A missing path or a pointer of the wrong type yields nullopt, never an error.
  if (r.error()) return std::nullopt;
  return r.value_unsafe();
}

std::optional<std::string_view> string_at(element e, std::string_view pointer) {
  auto v = at(e, pointer);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(*v);
}

std::optional<std::string_view> member_string(element obj, std::string_view key) {
  auto r = obj[key];
  if (r.error() || !r.value_unsafe().is_string()) return std::nullopt;
  return std::string_view(r.value_unsafe());
}

// A value as nlohmann's JSON with sorted object keys, so its compact dump is canonical.
nlohmann::json to_sorted_json(element e) {
  // nlohmann::json keeps object keys in a std::map, so keys come out sorted whatever their order
  // in the line. The compact dump is then stable, and integer, unsigned and double kinds are kept.
  switch (e.type()) {
    case element_type::ARRAY: {
      nlohmann::json a = nlohmann::json::array();
      const simdjson::dom::array items = e.get_array().value_unsafe();
      for (element child : items) a.push_back(to_sorted_json(child));
      return a;
    }
    case element_type::OBJECT: {
      nlohmann::json o = nlohmann::json::object();
      const simdjson::dom::object members = e.get_object().value_unsafe();
      for (auto field : members) o[std::string(field.key)] = to_sorted_json(field.value);
      return o;
    }
    case element_type::INT64: return e.get_int64().value_unsafe();
    case element_type::UINT64: return e.get_uint64().value_unsafe();
    case element_type::DOUBLE: return e.get_double().value_unsafe();
    case element_type::STRING: return std::string(e.get_string().value_unsafe());
    case element_type::BOOL: return e.get_bool().value_unsafe();
    case element_type::NULL_VALUE: return nullptr;
  }
  // Reached only for a type not listed above; such a value becomes null.
  return nullptr;
}

// Empty text counts as blank, and any invalid byte makes text non-blank.
bool is_blank(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t n = utf8_sequence_length(text, pos);
    if (n == 0 || !is_unicode_whitespace(utf8_decode_at(text, pos, n))) return false;
    pos += n;
  }
  return true;
}

// A string content is taken whole. For an array, the text of object items is joined with newlines
// and tool_result items are skipped, so [text "a", tool_result, text "b"] gives "a\nb". Any other
// content type gives no event.
void gather_user(element record, TranscriptEvent base, std::vector<TranscriptEvent>& out) {
  auto content = at(record, "/message/content");
  if (!content) return;
  std::string text;
  if (content->is_string()) {
    text = std::string_view(*content);
  } else if (content->is_array()) {
    const simdjson::dom::array items = content->get_array().value_unsafe();
    for (element item : items) {
      if (!item.is_object()) continue;
      auto type = member_string(item, "type");
      if (type && *type == "tool_result") continue;
      auto piece = member_string(item, "text");
      if (!piece) continue;
      if (!text.empty()) text.push_back('\n');
      text.append(*piece);
    }
  } else {
    return;
  }
  if (is_blank(text)) return;
  base.kind = TranscriptEvent::Kind::Prompt;
  base.text = std::move(text);
  out.push_back(std::move(base));
}

void gather_assistant(element record, const TranscriptEvent& base, std::vector<TranscriptEvent>& out) {
  auto content = at(record, "/message/content");
  if (!content || !content->is_array()) return;
  const simdjson::dom::array items = content->get_array().value_unsafe();
  for (element item : items) {
    if (!item.is_object()) continue;
    auto type = member_string(item, "type");
    auto name = member_string(item, "name");
    if (!type || *type != "tool_use" || !name || !is_skill_tool_name(*name)) continue;
    std::string skill;
    // The first pointer present wins, even when its value is not a string. A numeric /input/skill
    // therefore leaves skill empty, and the item is skipped.
    for (std::string_view pointer : {"/input/skill", "/input/name", "/input/skill_name"}) {
      auto v = at(item, pointer);
      if (!v) continue;
      if (v->is_string()) skill = std::string_view(*v);
      break;
    }
    if (skill.empty()) continue;
    TranscriptEvent ev = base;
    ev.kind = TranscriptEvent::Kind::Invocation;
    ev.text = std::move(skill);
    auto input = item["input"];
    // Hashing the canonical dump keeps key order in the transcript from changing the hash. Without
    // an input member, content_hash keeps its default.
    if (!input.error()) ev.content_hash = sha256_hex(to_sorted_json(input.value_unsafe()).dump());
    out.push_back(std::move(ev));
  }
}

void gather_attachment(element record, const TranscriptEvent& base, std::vector<TranscriptEvent>& out) {
  auto tool = at(record, "/attachment/toolName");
  // tool_name is tried only when toolName is absent. A non-string toolName ends the check without
  // looking at tool_name.
  if (!tool) tool = at(record, "/attachment/tool_name");
  if (!tool || !tool->is_string() || !is_skill_tool_name(std::string_view(*tool))) return;
  auto skill = string_at(record, "/attachment/input/skill");
  // Attachment invocations carry no content hash, unlike tool-call invocations.
  if (!skill) return;
  TranscriptEvent ev = base;
  ev.kind = TranscriptEvent::Kind::Invocation;
  ev.text = std::string(*skill);
  out.push_back(std::move(ev));
}

}  // namespace

// An exact, case-sensitive match against five names.
bool is_skill_tool_name(std::string_view name) {
  return name == "Skill" || name == "InvokeSkill" || name == "invoke_skill" || name == "ActivateSkill" ||
         name == "activate_skill";
}

bool gather_line_events(simdjson::dom::parser& parser, std::string_view line, bool padded,
                        std::vector<TranscriptEvent>& out) {
  // The third argument asks simdjson to copy the line when the caller has not left padding after
  // it. The function returns false only when parsing fails.
  auto parsed = parser.parse(line.data(), line.size(), !padded);
  if (parsed.error()) return false;
  element record = parsed.value_unsafe();
  // A valid line that is not an object is accepted but adds no events.
  if (!record.is_object()) return true;
  TranscriptEvent base;
  if (auto sid = member_string(record, "sessionId")) base.session_id = std::string(*sid);
  if (auto ts = member_string(record, "timestamp")) base.timestamp = std::string(*ts);
  const auto type = member_string(record, "type");
  if (type && *type == "user") gather_user(record, base, out);
  if (type && *type == "assistant") gather_assistant(record, base, out);
  // The attachment check runs regardless of type, so a user or assistant record can add events
  // from both places.
  gather_attachment(record, base, out);
  return true;
}

}  // namespace dm::sessions
