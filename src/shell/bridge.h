// The bridge between the page and the core, free of any GUI code so both hosts and the tests
// share it.
//
// Protocol in the window: the page posts the text JSON.stringify({id, cmd, args}) to the script
// message handler "dunmarrow" (id a number, args an object). Every call is answered exactly once
// by running window.__DUNMARROW__.resolve(id, ok, value) in the page, `value` being the result
// JSON or the error text. Events run window.__DUNMARROW__.event(name, payload).
//
// Names are looked up first among the platform services ("shell:..."), then in the command table;
// an unknown name is rejected with "Command {} not found".
#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "shell/app_context.h"

namespace dm::shell {

// The text a call gets when its arguments are not JSON.
std::string invalid_json_text(std::string_view command, std::string_view parse_error);

// One call read from the page.
struct BridgeCall {
  Json id;  // a JSON number, echoed back as sent
  std::string command;
  Payload payload;
  // Set when the arguments were JSON text that does not parse: the call is rejected with it.
  std::optional<std::string> argument_error;
};

// The call a message names, or the reason it cannot be answered (no readable id / command).
std::variant<BridgeCall, std::string> parse_bridge_message(std::string_view text);

// Turns a JSON "args" member into the payload: absent or null is the empty object, an object is
// itself, JSON text is parsed (broken text sets `error`), anything else is a raw byte payload.
Payload payload_from_args(const Json* args, std::string_view command, std::optional<std::string>& error);

// JSON text that is safe inside a script (U+2028 and U+2029 escaped).
std::string script_json(const Json& value);
std::string resolve_script(const Json& id, const Outcome& outcome);
std::string event_script(std::string_view name, const Json& payload);

// The platform services reachable from the page by name, each bound to one permission
// (service, operation) of the window; a name whose permission the window lacks is refused.
class PlatformServices {
 public:
  // A handler decodes its arguments from the context before it returns (the context does not
  // outlive the call) and answers through `reply` exactly once, from any thread.
  using Handler = std::function<void(CommandContext& context, ReplyFn reply)>;

  PlatformServices(const AppContext& context, AppHandle& app) : context_(context), app_(app) {}

  void add(std::string name, std::string service, std::string operation, Handler handler);
  // False for a name that is no platform service; otherwise the call is taken over.
  bool dispatch(const std::string& name, const Payload& payload, const ReplyFn& reply) const;
  std::vector<std::string> names() const;

 private:
  struct Entry {
    std::string name, service, operation;
    Handler handler;
  };
  const AppContext& context_;
  AppHandle& app_;
  std::vector<Entry> entries_;
};

class Bridge {
 public:
  using Clock = std::chrono::steady_clock;

  // `platform` may be null (no platform services). `started` is when the process started, for
  // the log line of the first call.
  Bridge(const CommandTable& table, AppHandle& app, const PlatformServices* platform,
         Clock::time_point started = Clock::now());

  // Routes one call; `reply` runs exactly once, maybe on a worker thread.
  void call(std::string name, Payload payload, ReplyFn reply);

  // Handles one message of the page: `deliver` receives the script that answers it (maybe on a
  // worker thread; the host moves it to its main thread). A message without a readable id gets
  // no answer; it is logged and dropped.
  void handle_message(std::string_view text, std::function<void(std::string script)> deliver);

 private:
  const CommandTable& table_;
  AppHandle& app_;
  const PlatformServices* platform_;
  Clock::time_point started_;
  std::once_flag first_call_;
};

}  // namespace dm::shell
