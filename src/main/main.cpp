// dunmarrow: the desktop application. The command line (answered before anything else starts),
// logging from the environment and to the log file, the shell with its platform services, the
// set-up hook and the command handler, the built-in settings built on a thread of its own, then
// the window and its event loop until the window closes.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "main/registry.h"
#include "main/setup.h"
#include "shell/app_context.h"
#include "shell/gtk_shell.h"
#include "util/heap.h"
#include "util/log.h"
#include "util/log_file.h"

namespace {

constexpr const char* kUsage =
    "usage: dunmarrow [--help | --version]\n"
    "\n"
    "Opens the Dunmarrow window. A second start brings the open window forward and exits.\n"
    "\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Environment: VELLOMAR_LOG (log filter, e.g. \"info\"), XDG_DATA_HOME (data folder),\n"
    "XDG_STATE_HOME (log file). Without a window: dunmarrow-harness serve\n";

// Answers --help and --version, refuses anything else; returns only when the window should start.
void handle_command_line(int argc, char** argv) {
  if (argc <= 1) return;
  const std::string_view arg = argv[1];
  if (argc == 2 && (arg == "--help" || arg == "-h")) {
    std::fputs(kUsage, stdout);
    std::exit(0);
  }
  if (argc == 2 && arg == "--version") {
    const auto identity = dm::shell::product_identity();
    std::printf("%s %s\n", identity.product_name.c_str(), identity.version.c_str());
    std::exit(0);
  }
  // The first word that is not understood: the first one, unless it was a lone option.
  const bool first_known = arg == "--help" || arg == "-h" || arg == "--version";
  std::fprintf(stderr, "dunmarrow: unknown option: %s\n%s", first_known ? argv[2] : argv[1], kUsage);
  std::exit(2);
}

// The log file under $XDG_STATE_HOME/dunmarrow; the window runs without it when it cannot be opened.
void open_log_file(const dm::Environment& environment) {
  const auto path = dm::log::log_file_path(environment);
  if (!path) return;
  try {
    dm::log::open_log_file(*path);
  } catch (const std::exception& e) {
    dm::log::warn(dm::log::target::shell, "no log file: {}", e.what());
  }
}

[[noreturn]] void stop(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(nullptr);
  std::_Exit(1);
}

struct ContextJob {
  std::shared_ptr<const dm::Environment> environment;
  std::optional<dm::shell::AppContext> context;
  std::string error;
};

// Builds the settings on a thread with an 8 MiB stack, whatever the main thread's limit is.
dm::shell::AppContext generate_context_on_own_thread(std::shared_ptr<const dm::Environment> environment) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, std::size_t{8} << 20) != 0)
    stop("unable to create thread with 8MiB stack");
  ContextJob job{std::move(environment), std::nullopt, {}};
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* job = static_cast<ContextJob*>(data);
        try {
          job->context.emplace(dm::shell::generate_context(*job->environment));
        } catch (const std::exception& e) {
          job->error = e.what();
        } catch (...) {
          job->error = "unknown error";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "building the generated context failed: %s\n", job.error.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return std::move(*job.context);
}

}  // namespace

int main(int argc, char** argv) {
  dm::prepare_heap();
  const auto started = std::chrono::steady_clock::now();
  handle_command_line(argc, argv);
  dm::log::init_from_env();

  dm::shell::ShellBuilder builder(started);
  builder.service("dialog", dm::shell::dialog_service())
      .service("shell", dm::shell::shell_open_service())
      .service("opener", dm::shell::opener_service())
      .service("updater", dm::shell::updater_service())
      .service("process", dm::shell::process_service());
  builder.setup([](dm::AppHandle& app) { dm::setup_app(app); });
  builder.invoke_handler(dm::command_table());

  // Read from the process once: the context and the running app share it.
  auto environment = std::make_shared<const dm::Environment>(dm::Environment::from_process());
  open_log_file(*environment);
  dm::shell::AppContext context = generate_context_on_own_thread(environment);

  const int status = builder.run(std::move(context), std::move(environment), argc, argv);
  // Nothing of the program's own runs at exit: open work ends with the process.
  std::fflush(nullptr);
  std::_Exit(status);
}
