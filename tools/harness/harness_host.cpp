/*
 * Serializes event delivery to the sink under one mutex, and turns callback-style dispatch into a
 * blocking call: the handler's completion callback fills a promise whose future the caller waits
 * on.
 */
#include "harness_host.h"

#include <future>

namespace dm::harness {

void HarnessHost::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(emit_mutex_);
  sink_(event, payload);
}

Outcome HarnessHost::call(const CommandTable& table, const std::string& name, Payload payload) {
  std::promise<Outcome> promise;
  auto future = promise.get_future();
  const bool taken = invoke_handler(table, *this, name, std::move(payload),
                                    [&promise](Outcome outcome) { promise.set_value(std::move(outcome)); });
  // An unknown name is rejected straight away, without waiting on the future.
  if (!taken) return Outcome::rejected(command_not_found_text(name));
  return future.get();
}

}  // namespace dm::harness
