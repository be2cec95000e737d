/*
 * Asks a model, with the user's own key, whether a library record would activate for a sample
 * message, and turns its reply into a TriggerVerdict. test_skill_trigger trims the message, reads
 * the record under the database lock and lets the lock go before it loads the settings and posts
 * the request. A status outside 2xx becomes a CommandError. A 2xx reply's text goes through
 * parse_trigger_verdict, which cuts out a JSON object, checks each member's type and normalizes
 * the confidence. Error texts that can echo the reply are passed through redact with the key.
 */
#include "library/trigger_probe.h"

#include <fmt/format.h>

#include "app/command_table.h"
#include "library/skill_rows.h"
#include "platform/anthropic.h"
#include "settings/config.h"
#include "util/errors.h"
#include "util/frontmatter.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace dm::library {

const std::string_view kTriggerProbeSystemPrompt =
    "You evaluate whether an AI coding assistant would activate a given skill for a user's message. A skill "
    "activates when the user's intent matches the skill's purpose or one of its trigger phrases. Be strict: a loose "
    "topical overlap is not activation. Respond with ONLY a JSON object, no prose, no markdown fences.";

namespace {

// Shown to the model at the end of the user message as the shape to copy; this code never parses
// it.
constexpr std::string_view kVerdictShape =
    R"({"would_trigger": true|false, "confidence": "high"|"medium"|"low", "reasoning": "one or two sentences", )"
    R"("matched_triggers": ["trigger phrases that matched, if any"]})";

// The reply of the messages API is small (512 tokens); anything far larger is not one.
constexpr std::size_t kMaxReplyBytes = 1u << 20;

// Every failure after a JSON object has been found gets this prefix. Being noreturn, it lets the
// checks below read as a bare if.
[[noreturn]] void verdict_error(const std::string& cause) {
  throw CommandError(fmt::format("Could not parse the model's verdict: {}", cause));
}

// A verdict member: absent and null both count as not given.
const Json* find_member(const Json& object, const char* name) {
  // A member set to null is treated as if it were absent, so a null would_trigger is reported as
  // missing, not as the wrong type.
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Absent or null gives an empty string, and any other non-string throws; for example "confidence":
// 3 stops the whole parse with a mismatch text.
std::string text_member(const Json& object, const char* name) {
  const Json* value = find_member(object, name);
  if (!value) return {};
  if (!value->is_string()) verdict_error(args::mismatch_text(*value, "a string"));
  return value->get<std::string>();
}

}  // namespace

// The reply's four members plus model, which parse_trigger_verdict fills in itself.
void to_json(Json& j, const TriggerVerdict& r) {
  j = Json::object();
  j["would_trigger"] = r.would_trigger;
  j["confidence"] = r.confidence;
  j["reasoning"] = r.reasoning;
  j["matched_triggers"] = r.matched_triggers;
  j["model"] = r.model;
}

std::string trigger_probe_user_text(const Skill& skill, std::string_view test_message) {
  std::string trigger_lines;
  // An empty trigger list still fills the section, so the prompt never shows an empty heading;
  // triggers {"a", "b"} give "- a\n- b" with no newline at the end.
  if (skill.triggers.empty()) {
    trigger_lines = "(none specified)";
  } else {
    for (size_t i = 0; i < skill.triggers.size(); ++i) {
      if (i) trigger_lines += '\n';
      trigger_lines += "- ";
      trigger_lines += skill.triggers[i];
    }
  }
  return fmt::format(
      "Skill name: {}\nSkill description: {}\nTrigger phrases:\n{}\n\nUser message: \"{}\"\n\nWould this skill "
      "activate for that message? Reply with ONLY this JSON shape:\n{}",
      skill.name, skill.description, trigger_lines, test_message, kVerdictShape);
}

Json trigger_probe_request_body(const Skill& skill, std::string_view test_message) {
  Json body = Json::object();
  body["model"] = kTriggerProbeModel;
  body["max_tokens"] = kTriggerProbeMaxTokens;
  body["system"] = kTriggerProbeSystemPrompt;
  Json message = Json::object();
  message["role"] = "user";
  // A single user turn; the instructions go in the separate system field.
  message["content"] = trigger_probe_user_text(skill, test_message);
  body["messages"] = Json::array({message});
  return body;
}

std::optional<std::string> extract_verdict_text(std::string_view reply) {
  return anthropic::first_balanced_object(reply);
}

TriggerVerdict parse_trigger_verdict(std::string_view reply) {
  // Extraction comes before any JSON parsing, so a reply with prose around the object still
  // parses; no object at all quotes the whole reply.
  const auto verdict_text = extract_verdict_text(reply);
  if (!verdict_text)
    throw CommandError(fmt::format("Could not find a JSON verdict in the model reply: {}", lossy_utf8(reply)));
  Json verdict;
  try {
    verdict = Json::parse(*verdict_text);
  } catch (const Json::exception& e) {
    // The JSON library's own prefix is stripped from its message, so the user sees only the cause.
    verdict_error(args::strip_json_prefix(e.what()));
  }
  // A top-level array or scalar is refused before any member is read.
  if (!verdict.is_object()) verdict_error(args::mismatch_text(verdict, "a JSON object"));

  TriggerVerdict result;
  const Json* would = find_member(verdict, "would_trigger");
  // The only required member: confidence, reasoning and matched_triggers may each be absent.
  if (!would) verdict_error("missing field `would_trigger`");
  if (!would->is_boolean()) verdict_error(args::mismatch_text(*would, "a boolean"));
  result.would_trigger = would->get<bool>();
  result.confidence = text_member(verdict, "confidence");
  result.reasoning = text_member(verdict, "reasoning");
  // A single non-string element fails the whole verdict instead of being dropped.
  if (const Json* matched = find_member(verdict, "matched_triggers")) {
    if (!matched->is_array()) verdict_error(args::mismatch_text(*matched, "a sequence"));
    for (const auto& item : *matched) {
      if (!item.is_string()) verdict_error(args::mismatch_text(item, "a string"));
      result.matched_triggers.push_back(item.get<std::string>());
    }
  }
  // Only case is folded: "HIGH" becomes "high", while an absent value, "certain" or " high" with a
  // space all become "medium".
  const std::string confidence = ascii_lower(result.confidence);
  result.confidence = confidence == "high" || confidence == "low" ? confidence : "medium";
  // Stamped from the constant, not from anything the reply says.
  result.model = kTriggerProbeModel;
  return result;
}

TriggerVerdict test_skill_trigger(AppState& state, const AppHandle& app, const std::string& skill_id,
                                  const std::string& test_message, std::chrono::milliseconds timeout) {
  // A message of only whitespace is refused before any database or network work.
  const std::string message(trim_unicode(test_message));
  if (message.empty()) throw CommandError("Enter a sample user message to test against.");

  Skill skill;
  {
    auto db = state.lock_db();
    // An unknown id throws "Not found" here, before the key is checked.
    skill = get_skill_by_id(*db, skill_id);
  }  // the lock is never held across the request

  const settings::AppConfig config = settings::load_app_config(app);
  // A missing key and an empty key get the same refusal.
  if (!config.anthropic_api_key || config.anthropic_api_key->empty())
    throw CommandError("Add your Anthropic API key in Settings to run trigger tests.");
  const std::string& key = *config.anthropic_api_key;

  // The reply is read up to kMaxReplyBytes.
  const anthropic::Reply response = anthropic::post_messages(
      app.environment(), key, dump_json(trigger_probe_request_body(skill, message)), timeout, kMaxReplyBytes);

  const long status = response.status;
  // A known status text wins, then a generic text for 5xx; any other status quotes the body, with
  // the key redacted.
  if (status < 200 || status > 299) {
    if (auto text = anthropic::common_status_text(status)) throw CommandError(*text);
    if (status >= 500 && status <= 599)
      throw CommandError(fmt::format("Anthropic service error ({}). Try again shortly.", status));
    throw CommandError(
        anthropic::redact(fmt::format("Anthropic API error ({}): {}", status, lossy_utf8(response.body)), key));
  }

  try {
    return parse_trigger_verdict(anthropic::reply_text(response.body));
  } catch (const CommandError& e) {
    throw CommandError(anthropic::redact(e.what(), key));
  }
}

void register_trigger_probe_commands(CommandTable& table) {
  // The command always uses the standard time limit; tests pass shorter ones directly.
  table.add("test_skill_trigger", CommandKind::Asynchronous,
            +[](AppState& state, const AppHandle& app, const std::string& skill_id, const std::string& message) {
              return test_skill_trigger(state, app, skill_id, message);
            },
            {"skillId", "testMessage"});
}

}  // namespace dm::library
