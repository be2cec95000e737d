// What the platform services see of the running shell. Private to the GTK shell's sources.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.h"
#include "app/runtime.h"
#include "shell/app_context.h"
#include "shell/gtk_shell.h"

namespace dm::shell {

// The host the core talks to: events go to the page on the main thread.
class GtkHost final : public AppHandle {
 public:
  explicit GtkHost(std::shared_ptr<const Environment> environment) : AppHandle(std::move(environment)) {}
  ~GtkHost() override { jobs().stop_all(); }
  void emit(std::string_view event, const Json& payload) override;
  Runtime& runtime() override { return runtime_; }

  // Main thread only. Scripts sent while no page is attached are dropped.
  void attach(WebKitWebView* view) { view_ = view; }
  void run_script(const std::string& script);

 private:
  Runtime runtime_;
  WebKitWebView* view_ = nullptr;
};

// What the application's "activate" handler needs to build the window.
struct ShellLaunch;
void on_activate(GtkApplication* application, gpointer data);

class Shell {
 public:
  explicit Shell(std::shared_ptr<const Environment> environment) : host_(std::move(environment)) {}
  const AppContext& context() const { return context_; }
  AppHandle& app() { return host_; }
  GtkWindow* window() const { return window_; }
  // The program's arguments as started, for a restart.
  const std::vector<std::string>& arguments() const { return arguments_; }

 private:
  friend class ShellBuilder;
  friend void on_activate(GtkApplication* application, gpointer data);
  AppContext context_;
  GtkHost host_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<std::string> arguments_;
};

}  // namespace dm::shell
