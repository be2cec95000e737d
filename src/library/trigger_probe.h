// The trigger test: asks a small Claude model, with the user's own Anthropic API key, whether
// a library record would activate for a sample message, and returns its structured verdict.
// Nothing is stored.
#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "library/records.h"
#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::library {

struct TriggerVerdict {
  bool would_trigger = false;
  std::string confidence;
  std::string reasoning;
  std::vector<std::string> matched_triggers;
  std::string model;
};

void to_json(Json& j, const TriggerVerdict& r);

inline constexpr std::string_view kTriggerProbeModel = "claude-haiku-4-5-20251001";
inline constexpr int kTriggerProbeMaxTokens = 512;
inline constexpr std::chrono::seconds kTriggerProbeTimeout{30};

extern const std::string_view kTriggerProbeSystemPrompt;

// The user message sent for a record and a (trimmed) test message.
std::string trigger_probe_user_text(const Skill& skill, std::string_view test_message);

// The request body: {model, max_tokens, system, messages}.
Json trigger_probe_request_body(const Skill& skill, std::string_view test_message);

// The text from the first "{" to the "}" that balances it, braces counted without regard to
// quotes; none when there is no "{" or the text ends first.
std::optional<std::string> extract_verdict_text(std::string_view reply);

// The verdict from the model's reply text (step by step as the command does it); throws
// CommandError with the command's texts.
TriggerVerdict parse_trigger_verdict(std::string_view reply);

TriggerVerdict test_skill_trigger(AppState& state, const AppHandle& app, const std::string& skill_id,
                                  const std::string& test_message,
                                  std::chrono::milliseconds timeout = kTriggerProbeTimeout);

void register_trigger_probe_commands(CommandTable& table);

}  // namespace dm::library
