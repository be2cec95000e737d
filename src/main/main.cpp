// dunmarrow: the desktop application. Logging from the environment, the shell with its platform
// services, the set-up hook and the command handler, the built-in settings built on a thread of
// its own, then the window and its event loop until the window closes.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "main/registry.h"
#include "main/setup.h"
#include "shell/app_context.h"
#include "shell/gtk_shell.h"
#include "util/log.h"

namespace {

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
  const auto started = std::chrono::steady_clock::now();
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
  dm::shell::AppContext context = generate_context_on_own_thread(environment);

  const int status = builder.run(std::move(context), std::move(environment), argc, argv);
  // Nothing of the program's own runs at exit: open work ends with the process.
  std::fflush(nullptr);
  std::_Exit(status);
}
