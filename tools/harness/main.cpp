// dunmarrow-harness: the core without a window, for tests, benchmarks and checks from outside.
//   invoke NAME [JSON]  one call: the result JSON on stdout (exit 0) or the error text on stderr (exit 1)
//   repl                one "NAME JSON" call per stdin line, answered "ok <json>" or "err <json string>";
//                       events print as "event <name> <json>"
//   manifest            the command table as JSON: every command's name, kind and argument keys
//   serve [--port N] [--test-events]
//                       the embedded interface, calls and events over loopback HTTP (see serve.h)
// Usage errors exit 2. HOME and XDG_DATA_HOME choose the data folder.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/json_text.h"
#include "app/outcome_text.h"
#include "harness_host.h"
#include "main/registry.h"
#include "main/setup.h"
#include "serve.h"
#include "util/heap.h"
#include "util/log.h"

namespace {

using dm::Json;

constexpr const char* kUsage =
    "usage: dunmarrow-harness invoke NAME [JSON] | repl | manifest | serve [--port N] [--test-events]\n";

std::mutex stdout_mutex;

// Prints `prefix` and `text` as one line; the text is written where it lies, not copied.
void print_line(std::string_view text, std::string_view prefix = {}) {
  std::lock_guard lock(stdout_mutex);
  std::cout << prefix << text << '\n' << std::flush;
}

bool parse_payload(const std::string& text, Json& out, std::string& error) {
  if (text.empty()) {
    out = Json::object();
    return true;
  }
  std::optional<Json> parsed = dm::parse_json_text(text, error);
  if (parsed) out = std::move(*parsed);
  return parsed.has_value();
}

bool set_up(dm::harness::HarnessHost& host) {
  try {
    dm::setup_app(host);
    return true;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return false;
  }
}

int run_invoke(const std::string& name, const std::string& payload_text) {
  Json payload;
  std::string error;
  if (!parse_payload(payload_text, payload, error)) {
    std::cerr << "invalid JSON arguments: " << error << '\n' << kUsage;
    return 2;
  }
  // One call: one worker thread is all it can use.
  dm::harness::HarnessHost host(
      [](std::string_view event, const Json& body) {
        std::cerr << "event " << event << ' ' << dm::dump_json(body) << '\n';
      },
      1);
  if (!set_up(host)) return 1;
  const dm::Outcome outcome = host.call(dm::command_table(), name, dm::Payload::from_json(std::move(payload)));
  if (outcome.ok) {
    dm::with_outcome_json(outcome, [](std::string_view text) { print_line(text); });
    return 0;
  }
  std::cerr << outcome.value.get<std::string>() << '\n';
  return 1;
}

int run_repl() {
  dm::harness::HarnessHost host([](std::string_view event, const Json& body) {
    print_line("event " + std::string(event) + " " + dm::dump_json(body));
  });
  if (!set_up(host)) return 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const size_t space = line.find(' ');
    const std::string name = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    Json payload;
    std::string error;
    if (!parse_payload(rest, payload, error)) {
      print_line("err " + dm::dump_json(Json("invalid JSON arguments for command `" + name + "`: " + error)));
      continue;
    }
    const dm::Outcome outcome = host.call(dm::command_table(), name, dm::Payload::from_json(std::move(payload)));
    dm::with_outcome_json(outcome, [&](std::string_view text) { print_line(text, outcome.ok ? "ok " : "err "); });
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  dm::prepare_heap();
  dm::log::init_from_env();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "invoke" && (argc == 3 || argc == 4)) return run_invoke(argv[2], argc == 4 ? argv[3] : "");
  if (mode == "repl" && argc == 2) return run_repl();
  if (mode == "manifest" && argc == 2) {
    print_line(dm::command_table().manifest().dump(2));
    return 0;
  }
  if (mode == "serve") {
    int port = 0;
    bool test_events = false;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--test-events") {
        test_events = true;
      } else if (arg == "--port" && i + 1 < argc) {
        const std::string text = argv[++i];
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
          std::cerr << "invalid port: " << text << '\n' << kUsage;
          return 2;
        }
      } else {
        std::cerr << kUsage;
        return 2;
      }
    }
    return dm::harness::run_serve(port, test_events);
  }
  std::cerr << kUsage;
  return 2;
}
