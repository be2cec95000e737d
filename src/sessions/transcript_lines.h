// What one transcript line says: user prompts and skill invocations, read with a validating
// JSON parser (invalid UTF-8 or JSON gives nothing).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simdjson::dom {
class parser;
}

namespace dm::sessions {

struct TranscriptEvent {
  enum class Kind { Prompt, Invocation };
  Kind kind = Kind::Prompt;
  std::string session_id;
  std::optional<std::string> timestamp;
  std::string text;  // the prompt text, or the skill id of an invocation
  std::optional<std::string> content_hash;
};

// "Skill", "InvokeSkill", "invoke_skill", "ActivateSkill", "activate_skill".
bool is_skill_tool_name(std::string_view name);

// Appends the events of one line (line feed and one carriage return already removed).
// `padded` says the bytes after the line may be read by the parser (simdjson's padding);
// otherwise the line is copied. False when the line is not valid UTF-8 and JSON.
bool gather_line_events(simdjson::dom::parser& parser, std::string_view line, bool padded,
                        std::vector<TranscriptEvent>& out);

}  // namespace dm::sessions
