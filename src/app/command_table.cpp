/*
 * Holds the registered commands by name and dispatches calls to them. add_custom, and add through
 * argument_specs, feed insert, which checks the name and refuses duplicates. At call time
 * invoke_handler finds the command and either runs it inline or posts it to the worker pool.
 * run_command builds a CommandContext, calls the adapter, writes the result as JSON text, and
 * turns any exception into a rejected Outcome. The args helpers word their errors like nlohmann's
 * messages, so hand-written and library readers fail with the same shape of text.
 */
#include "app/command_table.h"

#include <fmt/format.h>

#include "util/log.h"
#include "util/utf8.h"

namespace dm {

namespace args {

std::string strip_json_prefix(std::string_view what) {
  // nlohmann messages start with "[json.exception.type_error.302] ".
  if (!what.empty() && what.front() == '[') {
    // Example: "[json.exception.type_error.302] type must be string" becomes "type must be
    // string"; a text without "] " is kept whole.
    const size_t end = what.find("] ");
    if (end != std::string_view::npos) return std::string(what.substr(end + 2));
  }
  return std::string(what);
}

std::string mismatch_text(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null: found = "null"; break;
    // Example: the value 3.5 with expected "a string" gives "invalid type: floating point `3.5`,
    // expected a string".
    case Json::value_t::boolean: found = fmt::format("boolean `{}`", value.get<bool>()); break;
    case Json::value_t::number_integer: found = fmt::format("integer `{}`", value.get<int64_t>()); break;
    case Json::value_t::number_unsigned: found = fmt::format("integer `{}`", value.get<uint64_t>()); break;
    case Json::value_t::number_float: found = fmt::format("floating point `{}`", value.get<double>()); break;
    // Strings are dumped as JSON, so they appear quoted and escaped.
    case Json::value_t::string: found = fmt::format("string {}", dump_json(value)); break;
    case Json::value_t::array: found = "sequence"; break;
    case Json::value_t::object: found = "map"; break;
    default: found = "value"; break;
  }
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

const Json& required_member(const Json& j, std::string_view key) {
  auto it = j.find(key);
  // It is thrown as a nlohmann exception so that run_command's Json::exception branch strips the
  // prefix and leaves "missing field `x`".
  if (it == j.end()) throw Json::out_of_range::create(403, fmt::format("missing field `{}`", key), &j);
  return *it;
}

void require_object(const Json& j, std::string_view type_name) {
  // Example: an array gives "invalid type: sequence, expected struct Foo".
  if (!j.is_object()) throw Json::type_error::create(302, mismatch_text(j, fmt::format("struct {}", type_name)), &j);
}

}  // namespace args

const Json* CommandContext::lookup(std::string_view key) const {
  // fail throws, so a bytes payload fails every lookup, for required and optional arguments alike.
  if (payload_.bytes) {
    fail(key,
         fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
  }
  // A payload that is not an object counts every key as missing: arg fails and optional_arg gives
  // nothing.
  if (!payload_.object.is_object()) return nullptr;
  auto it = payload_.object.find(key);
  return it == payload_.object.end() ? nullptr : &*it;
}

std::string CommandContext::missing_text(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command_, key);
}

void CommandContext::fail(std::string_view key, const std::string& cause) const {
  // This is a CommandError, so run_command cuts the text and rejects with it.
  throw CommandError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause));
}

AppState& CommandContext::state() const {
  auto state = app_.state();
  if (!state) throw CommandError("application state is not ready");
  return *state;  // the handle keeps it alive for the life of the process
}

namespace {

bool is_command_name(std::string_view name) {
  // Example: "list_items" and "v2" pass, while "", "_x", "x_", "List" and "a:b" fail. Only the
  // ends are checked for "_", so "a__b" passes.
  if (name.empty() || name.front() == '_' || name.back() == '_') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'; });
}

}  // namespace

std::vector<ArgumentSpec> CommandTable::argument_specs(std::string_view name,
                                                       std::initializer_list<std::string_view> keys,
                                                       const std::vector<bool>& optional) {
  // optional holds one entry per decoded (non-context) parameter, as add builds it, so this
  // compares keys with those parameters.
  if (keys.size() != optional.size()) {
    throw std::logic_error(fmt::format("command {} is registered with {} argument keys for {} parameters", name,
                                       keys.size(), optional.size()));
  }
  std::vector<ArgumentSpec> out;
  size_t i = 0;
  for (std::string_view key : keys) {
    for (const auto& earlier : out) {
      if (earlier.key == key) throw std::logic_error(fmt::format("command {} names argument {} twice", name, key));
    }
    // optional[i] stays in bounds because the sizes were checked equal above.
    out.push_back({std::string(key), optional[i++]});
  }
  return out;
}

void CommandTable::add_custom(std::string name, CommandKind kind, std::vector<ArgumentSpec> arguments,
                              Adapter adapter) {
  insert(Command{std::move(name), kind, std::move(arguments), std::move(adapter)});
}

void CommandTable::insert(Command command) {
  // Command names never hold ":", which is how the shell's own services are named.
  if (!is_command_name(command.name)) {
    throw std::logic_error(fmt::format("invalid command name `{}`: use lower-case words joined by _", command.name));
  }
  // emplace would silently keep the first entry, so a duplicate is refused explicitly.
  if (commands_.contains(command.name)) {
    throw std::logic_error(fmt::format("command {} is registered twice", command.name));
  }
  // The key is copied so the moved Command keeps its own name.
  auto key = command.name;
  commands_.emplace(std::move(key), std::move(command));
}

Json CommandTable::manifest() const {
  Json out = Json::array();
  // The names are sorted, so the manifest order does not depend on the unordered_map's iteration
  // order.
  for (const auto& name : names()) {
    const Command& command = commands_.at(name);
    Json arguments = Json::array();
    for (const auto& a : command.arguments) arguments.push_back({{"key", a.key}, {"optional", a.optional}});
    out.push_back({{"name", command.name},
                   {"kind", command.kind == CommandKind::Synchronous ? "sync" : "async"},
                   {"arguments", std::move(arguments)}});
  }
  return out;
}

const Command* CommandTable::find(std::string_view name) const {
  // A std::string is built because the map's plain hash needs the key type for find.
  auto it = commands_.find(std::string(name));
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, command] : commands_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", echoed_value(name));
}

Outcome run_command(const Command& command, AppHandle& app, const Payload& payload) {
  try {
    CommandContext context(command.name, payload, app);
    // The adapter decodes the arguments and then runs the body; a throw from either step lands in
    // the handlers below. A resolved_text outcome already carries text, so it is not written
    // again.
    Outcome outcome = command.adapter(context);
    // Written here, once, for the host to send: a result that cannot be written fails here
    // and not later, in the host.
    if (outcome.text.empty()) outcome.text = dump_json(outcome.value);
    return outcome;
  } catch (const CommandError& e) {
    // Texts that echo their input are cut, so a huge argument never comes back whole.
    return Outcome::rejected(cut_long_text(e.what()));
  } catch (const DbError& e) {
    return Outcome::rejected(cut_long_text(e.what()));
  } catch (const Json::exception& e) {
    // Missing fields and mismatches from the args helpers arrive here with the nlohmann prefix
    // still on.
    return Outcome::rejected(cut_long_text(args::strip_json_prefix(e.what())));
  } catch (const std::exception& e) {
    log::error("vellomar_lib::dispatch", "command {} failed unexpectedly: {}", command.name, e.what());
    // Unexpected failures are logged, and the reply names the command.
    return Outcome::rejected(fmt::format("internal error in {}: {}", command.name, e.what()));
  } catch (...) {
    log::error("vellomar_lib::dispatch", "command {} failed with an unknown exception", command.name);
    // Throws that do not derive from std::exception are caught too, so nothing reaches the worker
    // pool or the host.
    return Outcome::rejected(fmt::format("internal error in {}", command.name));
  }
}

bool invoke_handler(const CommandTable& table, AppHandle& app, std::string name, Payload payload, ReplyFn reply) {
  const Command* command = table.find(name);
  // On false, reply is never called and the host answers with command_not_found_text.
  if (!command) return false;
  if (command->kind == CommandKind::Synchronous) {
    // A synchronous command replies on the caller's thread before this returns.
    reply(run_command(*command, app, payload));
    return true;
  }
  // app is captured by reference and command by pointer, so both must outlive the posted task;
  // payload and reply are moved into it.
  asio::post(app.runtime().workers(), [command, &app, payload = std::move(payload), reply = std::move(reply)]() {
    reply(run_command(*command, app, payload));
  });
  return true;
}

}  // namespace dm
