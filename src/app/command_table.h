// The command table and its dispatcher. Each group registers its commands (name, kind and an
// adapter); the adapter decodes the camelCase arguments with CommandContext, in parameter
// order, before it runs the body, so a bad argument never runs anything.
#pragma once
#include <fmt/format.h>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <tuple>
#include <utility>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace dm {

enum class CommandKind { Synchronous, Asynchronous };

// What the interface sent: a JSON object of arguments, or a raw byte payload.
struct Payload {
  Json object = Json::object();
  bool bytes = false;

  static Payload from_json(Json value) { return Payload{std::move(value), false}; }
  static Payload raw_bytes() { return Payload{Json::object(), true}; }
};

// How a call ended: the result value, or the error text (sent to the interface as a JSON string).
struct Outcome {
  bool ok;
  Json value;
  // The result as compact JSON text, when the dispatcher has already written it (it writes every
  // result once, so one that cannot be written fails there); empty otherwise. A command that
  // wrote its result as text itself (JsonText) has only this, and a null `value`.
  std::string text;

  static Outcome resolved(Json v) { return {true, std::move(v), {}}; }
  static Outcome resolved_text(JsonText written) { return {true, Json(), std::move(written.text)}; }
  static Outcome rejected(std::string text) { return {false, Json(std::move(text)), {}}; }
};

// The outcome's value as compact JSON text: the dispatcher's copy when there is one.
inline std::string outcome_json(const Outcome& outcome) {
  return outcome.text.empty() ? dump_json(outcome.value) : outcome.text;
}

using ReplyFn = std::function<void(Outcome)>;

// Strict decoding of one JSON value into a parameter type; throws with the reader's cause.
namespace args {
std::string mismatch_text(const Json& value, std::string_view expected);
std::string strip_json_prefix(std::string_view what);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Integers must be JSON integers within the parameter's range; floats are never truncated.
template <class T>
T decode_integer(const Json& value) {
  const std::string expected = fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8);
  auto out_of_range = [&](auto v) {
    return CommandError(fmt::format("invalid value: integer `{}`, expected {}", v, expected));
  };
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) throw out_of_range(v);
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<int64_t>();
    if (v < 0 && !std::is_signed_v<T>) throw out_of_range(v);
    if (v < 0 ? v < static_cast<int64_t>(std::numeric_limits<T>::min())
              : static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      throw out_of_range(v);
    return static_cast<T>(v);
  }
  throw CommandError(mismatch_text(value, "an integer"));
}

template <class T>
T decode(const Json& value) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) throw CommandError(mismatch_text(value, "a boolean"));
    return value.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    return decode_integer<T>(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) throw CommandError(mismatch_text(value, "a string"));
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else {
    // Lists and records: nlohmann's reader, with its description of the mismatch.
    try {
      return value.get<T>();
    } catch (const Json::exception& e) {
      throw CommandError(strip_json_prefix(e.what()));
    }
  }
}
// Record readers share these: a member that must be present fails with "missing field `x`";
// a value that is not an object fails with "invalid type: ..., expected struct T".
const Json& required_member(const Json& j, std::string_view key);
void require_object(const Json& j, std::string_view type_name);

template <class T>
void read_member(const Json& j, std::string_view key, T& out) {
  out = decode<T>(required_member(j, key));
}
}  // namespace args

class CommandContext {
 public:
  CommandContext(std::string_view command, const Payload& payload, AppHandle& app)
      : command_(command), payload_(payload), app_(app) {}

  // A required argument: a missing key, or a null, fails the call.
  template <class T>
  T arg(std::string_view key) const {
    const Json* value = lookup(key);
    if (!value) fail(key, missing_text(key));
    return decode_or_fail<T>(key, *value);
  }

  // An optional argument: a missing key or JSON null gives nothing.
  template <class T>
  std::optional<T> optional_arg(std::string_view key) const {
    const Json* value = lookup(key);
    if (!value || value->is_null()) return std::nullopt;
    return decode_or_fail<T>(key, *value);
  }

  AppState& state() const;
  AppHandle& app() const { return app_; }
  std::string_view command() const { return command_; }

 private:
  const Json* lookup(std::string_view key) const;
  std::string missing_text(std::string_view key) const;
  [[noreturn]] void fail(std::string_view key, const std::string& cause) const;

  template <class T>
  T decode_or_fail(std::string_view key, const Json& value) const {
    try {
      return args::decode<T>(value);
    } catch (const CommandError& e) {
      fail(key, e.what());
    }
  }

  std::string_view command_;
  const Payload& payload_;
  AppHandle& app_;
};

// Decodes the arguments, runs the command and hands back its result (not yet written as text
// unless the command wrote it itself).
using Adapter = std::function<Outcome(CommandContext&)>;

// One argument a command reads, as the manifest lists it.
struct ArgumentSpec {
  std::string key;
  bool optional = false;
};

struct Command {
  std::string name;
  CommandKind kind;
  std::vector<ArgumentSpec> arguments;
  Adapter adapter;
};

namespace adapt {

// Parameters a command function receives from the dispatcher rather than from its arguments.
template <class P>
inline constexpr bool is_context_v =
    std::is_same_v<std::remove_cvref_t<P>, AppState> || std::is_same_v<std::remove_cvref_t<P>, AppHandle> ||
    std::is_same_v<std::remove_cvref_t<P>, CommandContext>;

// How a parameter is held between decoding and the call: context parameters by reference,
// decoded values by value.
template <class P>
using Held = std::conditional_t<is_context_v<P>, P, std::remove_cvref_t<P>>;

// The position of parameter I among the decoded (non-context) parameters.
template <class... P, size_t... I>
constexpr std::array<size_t, sizeof...(P)> key_positions(std::index_sequence<I...>) {
  constexpr std::array<bool, sizeof...(P)> context{is_context_v<P>...};
  std::array<size_t, sizeof...(P)> out{};
  size_t next = 0;
  for (size_t i = 0; i < sizeof...(P); ++i) out[i] = context[i] ? 0 : next++;
  return out;
}

template <class P>
Held<P> fetch(CommandContext& c, const std::vector<ArgumentSpec>& args, size_t position) {
  using V = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<V, AppState>) {
    return c.state();
  } else if constexpr (std::is_same_v<V, AppHandle>) {
    return c.app();
  } else if constexpr (std::is_same_v<V, CommandContext>) {
    return c;
  } else if constexpr (args::is_optional<V>::value) {
    return c.optional_arg<typename V::value_type>(args[position].key);
  } else {
    return c.arg<V>(args[position].key);
  }
}

template <class P>
constexpr bool is_optional_param() {
  return args::is_optional<std::remove_cvref_t<P>>::value;
}

// Binds a command function to its argument keys. Arguments are decoded in parameter order
// (a braced list evaluates left to right), so the first bad argument is the one reported and
// none of the body runs.
template <class R, class... P>
Adapter bind(R (*fn)(P...), const std::vector<ArgumentSpec>& arguments) {
  return [fn, arguments](CommandContext& c) -> Outcome {
    constexpr auto positions = key_positions<P...>(std::index_sequence_for<P...>{});
    return [&]<size_t... I>(std::index_sequence<I...>)->Outcome {
      std::tuple<Held<P>...> values{fetch<P>(c, arguments, positions[I])...};
      if constexpr (std::is_void_v<R>) {
        std::apply(fn, std::move(values));
        return Outcome::resolved(Json(nullptr));
      } else if constexpr (std::is_same_v<R, JsonText>) {
        return Outcome::resolved_text(std::apply(fn, std::move(values)));
      } else {
        return Outcome::resolved(Json(std::apply(fn, std::move(values))));
      }
    }
    (std::index_sequence_for<P...>{});
  };
}

}  // namespace adapt

class CommandTable {
 public:
  // Registers a command function under its name with the argument keys of its decoded
  // parameters, in order. A second registration of a name, a name that is not lower-case
  // words joined by "_", or keys that do not match the parameters throw std::logic_error
  // (start-up stops with that text).
  template <class R, class... P>
  void add(std::string name, CommandKind kind, R (*fn)(P...), std::initializer_list<std::string_view> keys) {
    std::vector<bool> optional;
    (([&] {
       if constexpr (!adapt::is_context_v<P>) optional.push_back(adapt::is_optional_param<P>());
     }()),
     ...);
    auto arguments = argument_specs(name, keys, optional);
    Adapter adapter = adapt::bind(fn, arguments);
    insert(Command{std::move(name), kind, std::move(arguments), std::move(adapter)});
  }

  // A hand-written adapter, for the few commands whose arguments are not one key per parameter.
  void add_custom(std::string name, CommandKind kind, std::vector<ArgumentSpec> arguments, Adapter adapter);

  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;
  size_t size() const { return commands_.size(); }

  // Every command with its kind and argument keys, sorted by name.
  Json manifest() const;

 private:
  static std::vector<ArgumentSpec> argument_specs(std::string_view name, std::initializer_list<std::string_view> keys,
                                                  const std::vector<bool>& optional);
  void insert(Command command);

  std::unordered_map<std::string, Command> commands_;
};

// Takes over a call when its name is in the table: a synchronous command runs before this
// returns, an asynchronous one is posted to the worker pool. Either way `reply` is called
// exactly once, from the thread that ran the body; no exception escapes. False (and `reply`
// untouched) for an unknown name: the host then rejects with command_not_found_text.
bool invoke_handler(const CommandTable& table, AppHandle& app, std::string name, Payload payload, ReplyFn reply);

std::string command_not_found_text(std::string_view name);

// Runs a command's adapter and turns every failure into its text.
Outcome run_command(const Command& command, AppHandle& app, const Payload& payload);

}  // namespace dm
