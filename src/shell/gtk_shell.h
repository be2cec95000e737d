// The desktop shell on GTK 3 and WebKitGTK: one window with one web view that shows the embedded
// interface under the shell's own URI scheme, the bridge to the core, and the platform services.
// Only the `dunmarrow` executable includes this; the core never does.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "shell/app_context.h"
#include "shell/bridge.h"

namespace dm::shell {

class Shell;

// Installs one platform service: registers its names with the bridge's service table.
using ServiceInstaller = std::function<void(Shell& shell, PlatformServices& services)>;

// The platform services, each a small layer of its own.
ServiceInstaller dialog_service();      // shell:dialog_message, shell:dialog_open, shell:dialog_save
ServiceInstaller shell_open_service();  // shell:open  (scope "^https?://")
ServiceInstaller opener_service();      // shell:open_url (the opener's URL scope), shell:reveal
ServiceInstaller updater_service();     // shell:updater_check, shell:updater_download, shell:updater_install
ServiceInstaller process_service();     // shell:exit, shell:restart

class ShellBuilder {
 public:
  explicit ShellBuilder(std::chrono::steady_clock::time_point started) : started_(started) {}

  // Services are installed in the order they are added.
  ShellBuilder& service(std::string name, ServiceInstaller installer);
  ShellBuilder& setup(std::function<void(AppHandle&)> hook);
  ShellBuilder& invoke_handler(const CommandTable& table);

  // Creates the window, loads the interface, runs the set-up hook, then the event loop, with the
  // environment the context was built from. Returns the process's exit status (1 after a
  // start-up failure, which it prints).
  int run(AppContext context, std::shared_ptr<const Environment> environment, int argc, char** argv);

 private:
  std::chrono::steady_clock::time_point started_;
  std::vector<std::pair<std::string, ServiceInstaller>> services_;
  std::function<void(AppHandle&)> setup_;
  const CommandTable* table_ = nullptr;
};

// Runs `fn` on the main thread: at once when called there, else queued to the main loop.
void run_on_main(std::function<void()> fn);

}  // namespace dm::shell
