/*
 * Reads page messages into calls, routes each call to a platform service or the command table, and
 * turns its outcome into a script that settles the page's request. handle_message parses the text
 * with parse_bridge_message and wraps `deliver` in a reply that builds resolve_script for the
 * call's id. It then either rejects the call at once for broken arguments or hands it to
 * Bridge::call. Bridge::call wraps the reply again for timing logs, tries
 * PlatformServices::dispatch, then invoke_handler, and rejects the call as not found when neither
 * takes it. Every JSON text bound for the page passes through append_script_text, so U+2028 and
 * U+2029 arrive escaped.
 */
#include "shell/bridge.h"

#include <fmt/format.h>

#include "app/json_text.h"
#include "app/outcome_text.h"
#include "util/log.h"
#include "util/utf8.h"

namespace dm::shell {
namespace {

constexpr std::string_view kBridgeLogTarget = log::target::shell_bridge;

}  // namespace

std::string invalid_json_text(std::string_view command, std::string_view parse_error) {
  return fmt::format("invalid JSON arguments for command `{}`: {}", command, parse_error);
}

// Only a string that parses to a JSON object becomes a JSON payload. A string holding other valid
// JSON, such as "[1,2]" or "5", gives raw bytes without setting `error`, and so does an args value
// that is a number, bool or array.
Payload payload_from_args(const Json* args, std::string_view command, std::optional<std::string>& error) {
  if (!args || args->is_null()) return Payload::from_json(Json::object());
  if (args->is_object()) return Payload::from_json(*args);
  if (args->is_string()) {
    std::string parse_error;
    std::optional<Json> parsed = parse_json_text(args->get_ref<const std::string&>(), parse_error);
    // `error` is set only when parsing fails; the payload is still raw bytes, and handle_message
    // rejects the call because `error` is set.
    if (!parsed) error = invalid_json_text(command, parse_error);
    if (parsed && parsed->is_object()) return Payload::from_json(std::move(*parsed));
    return Payload::raw_bytes();
  }
  return Payload::raw_bytes();
}

std::variant<BridgeCall, std::string> parse_bridge_message(std::string_view text) {
  // The arguments sit one level below the message, so they may nest as deep as anywhere else.
  // A deeper message is read without any array or object inside it (building a deep value copies
  // it recursively), for its id and command: its call is answered with the refusal.
  const bool too_deep = json_nests_deeper_than(text, kMaxJsonNesting + 1);
  // Every value at depth 0 is kept, while each object or array start below it returns false, so
  // the message's own members survive and nested values are discarded rather than built.
  Json::parser_callback_t top_level_only = [](int depth, Json::parse_event_t event, Json&) {
    return depth == 0 || (event != Json::parse_event_t::object_start && event != Json::parse_event_t::array_start);
  };
  Json message;
  try {
    // Only a message found too deep uses the filter; any other message is parsed in full.
    message = Json::parse(text, too_deep ? top_level_only : nullptr);
  } catch (const Json::exception& e) {
    // Returning a string means the message is dropped: handle_message only logs this reason.
    return fmt::format("the message is not JSON: {}", cut_long_text(args::strip_json_prefix(e.what())));
  }
  if (!message.is_object()) return std::string("the message is not a JSON object");
  auto id = message.find("id");
  // The id is echoed into resolve, so without a numeric id there is nothing to answer and the
  // message is dropped.
  if (id == message.end() || !id->is_number()) return std::string("the message has no numeric id");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::string("the message has no command name");
  BridgeCall call;
  call.id = *id;
  call.command = cmd->get<std::string>();
  // A too-deep message is still answered: the call carries the nesting refusal, and handle_message
  // rejects it before any handler runs.
  if (too_deep) {
    call.argument_error = invalid_json_text(call.command, json_nesting_text());
    call.payload = Payload::raw_bytes();
    return call;
  }
  auto args = message.find("args");
  // An absent args member is passed as a null pointer, which payload_from_args turns into an empty
  // object.
  call.payload = payload_from_args(args == message.end() ? nullptr : &*args, call.command, call.argument_error);
  return call;
}

namespace {

// Appends JSON text made safe to embed in a script, copying the runs between the characters
// that need it whole.
void append_script_text(std::string& out, std::string_view text) {
  // JSON allows U+2028 and U+2029 raw inside strings; older script parsers end a line there.
  size_t done = 0;
  for (size_t i = text.find('\xE2'); i != std::string_view::npos; i = text.find('\xE2', i + 1)) {
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out.append(text.substr(done, i - done));
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skipping both continuation bytes and moving `done` past them keeps the next run from
      // copying the escaped character again.
      i += 2;
      done = i + 1;
    }
  }
  // Copies the tail after the last escape, or the whole text when nothing matched.
  out.append(text.substr(done));
}

std::string script_text(std::string_view text) {
  std::string out;
  // Escaping only lengthens the text, so the input size is a lower bound for the output.
  out.reserve(text.size());
  append_script_text(out, text);
  return out;
}

}  // namespace

std::string script_json(const Json& value) { return script_text(dump_json(value)); }

std::string resolve_script(const Json& id, const Outcome& outcome) {
  // Written once around the result's text, which may be megabytes.
  return with_outcome_json(outcome, [&](std::string_view value) {
    const std::string head =
        fmt::format("window.__DUNMARROW__&&window.__DUNMARROW__.resolve({},{},", dump_json(id), outcome.ok);
    std::string out;
    // The extra 2 bytes hold the closing ");".
    out.reserve(head.size() + value.size() + 2);
    out += head;
    append_script_text(out, value);
    out += ");";
    return out;
  });
}

std::string event_script(std::string_view name, const Json& payload) {
  // The name goes through Json so it is written as a quoted, escaped JSON string.
  return fmt::format("window.__DUNMARROW__&&window.__DUNMARROW__.event({},{});", script_json(Json(name)),
                     script_json(payload));
}

void PlatformServices::add(std::string name, std::string service, std::string operation, Handler handler) {
  // Names are not checked for duplicates here.
  entries_.push_back(Entry{std::move(name), std::move(service), std::move(operation), std::move(handler)});
}

std::vector<std::string> PlatformServices::names() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.name);
  return out;
}

bool PlatformServices::dispatch(const std::string& name, const Payload& payload, const ReplyFn& reply) const {
  const Entry* entry = nullptr;
  // There is no break, so when a name was added twice the last added entry handles it.
  for (const auto& e : entries_)
    if (e.name == name) entry = &e;
  if (!entry) return false;
  // The permission is checked before the handler runs. A refused call still returns true: the name
  // was a platform service and the reply has been sent.
  if (!context_.permits(entry->service, entry->operation)) {
    reply(Outcome::rejected(fmt::format("{}.{} is not allowed for this window", entry->service, entry->operation)));
    return true;
  }
  try {
    CommandContext context(entry->name, payload, app_);
    entry->handler(context, reply);
  } catch (const CommandError& e) {
    // An argument the handler could not decode: nothing has run.
    reply(Outcome::rejected(e.what()));
  } catch (const std::exception& e) {
    // Any other exception becomes a rejection naming the call, so the page still gets its answer.
    reply(Outcome::rejected(fmt::format("internal error in {}: {}", name, e.what())));
  }
  return true;
}

Bridge::Bridge(const CommandTable& table, AppHandle& app, const PlatformServices* platform, Clock::time_point started)
    : table_(table), app_(app), platform_(platform), started_(started) {}

void Bridge::call(std::string name, Payload payload, ReplyFn reply) {
  // Taken before any logging, so the served time in the reply log covers the whole route.
  const auto received = Clock::now();
  // Runs once per Bridge across all threads, logging only the first call's delay since `started_`.
  std::call_once(first_call_, [&] {
    log::info(kBridgeLogTarget, "first call {} received {} ms after start", name,
              std::chrono::duration_cast<std::chrono::milliseconds>(received - started_).count());
  });
  log::debug(kBridgeLogTarget, "call {}", name);
  // name and received are captured by value because the reply may run after call returns, on
  // another thread.
  ReplyFn logged = [name, received, reply = std::move(reply)](Outcome outcome) {
    log::debug(kBridgeLogTarget, "served {} ({}) in {} us", name, outcome.ok ? "ok" : "error",
               std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - received).count());
    reply(std::move(outcome));
  };
  // Platform services are tried first, so a platform name hides a command table entry with the
  // same name.
  if (platform_ && platform_->dispatch(name, payload, logged)) return;
  if (!invoke_handler(table_, app_, name, std::move(payload), logged))
    logged(Outcome::rejected(command_not_found_text(name)));
}

void Bridge::handle_message(std::string_view text, std::function<void(std::string script)> deliver) {
  auto parsed = parse_bridge_message(text);
  // Without a readable id or command the page cannot be answered, so the message is only logged.
  if (auto* reason = std::get_if<std::string>(&parsed)) {
    log::warn(kBridgeLogTarget, "dropped a bridge message: {}", *reason);
    return;
  }
  auto& call = std::get<BridgeCall>(parsed);
  // id and deliver are captured by value so the reply stays valid after this method returns.
  ReplyFn reply = [id = call.id, deliver = std::move(deliver)](Outcome outcome) {
    deliver(resolve_script(id, outcome));
  };
  // A call with broken arguments is rejected here and never routed to a handler.
  if (call.argument_error) {
    log::debug(kBridgeLogTarget, "call {} rejected: arguments are not JSON", call.command);
    reply(Outcome::rejected(*call.argument_error));
    return;
  }
  // `this->` is needed because the local `call` hides the member function of the same name.
  this->call(std::move(call.command), std::move(call.payload), std::move(reply));
}

}  // namespace dm::shell
