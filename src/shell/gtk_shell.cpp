#include "shell/gtk_shell.h"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "shell/assets.h"
#include "shell/diagnostics.h"
#include "shell/gtk_shell_internal.h"
#include "shell/url_scope.h"
#include "shell/window_icons.h"
#include "util/errors.h"
#include "util/log.h"

namespace dm::shell {
namespace {

constexpr std::string_view kShellLogTarget = log::target::shell;

std::thread::id& main_thread() {
  static std::thread::id id;
  return id;
}

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

struct MessageTarget {
  Shell* shell;
  GtkHost* host;
  Bridge* bridge;
};

// Answers one request of the dunmarrow:// scheme from the embedded table.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* context = static_cast<const AppContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse response = serve_scheme_uri(uri ? uri : "", context->asset_origin);
  if (response.status != 200) log::warn(kShellLogTarget, "refused {} with {}", uri ? uri : "", response.status);

  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, response.status, soup_status_get_phrase(response.status));
  // The MIME type alone: WebKit does not read parameters here, and a style sheet whose type it
  // cannot match is not applied. The full value goes into the header.
  const std::string mime = response.content_type.substr(0, response.content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(reply, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", context->csp_header().c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* target = static_cast<MessageTarget*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  const std::string message = text ? text : "";
  g_free(text);
  GtkHost* host = target->host;
  target->bridge->handle_message(message, [host](std::string script) {
    run_on_main([host, script = std::move(script)] { host->run_script(script); });
  });
}

void launch_external(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          log::warn(kShellLogTarget, "could not open a link: {}", error ? error->message : "unknown error");
          if (error) g_error_free(error);
        }
      },
      nullptr);
}

// Keeps the view on the interface: a link out of it opens in the user's own browser (when the
// opener's scope allows it and the user clicked it), everything else is ignored.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  const auto* context = static_cast<const AppContext*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  const std::string inside = context->asset_origin + "/";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (uri.rfind(inside, 0) == 0 || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (webkit_navigation_action_is_user_gesture(action) && url_in_scope(uri, context->opener_url_scope)) {
    launch_external(uri);
  } else {
    log::warn(kShellLogTarget, "blocked a navigation away from the interface");
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void run_on_main(std::function<void()> fn) {
  if (std::this_thread::get_id() == main_thread()) {
    fn();
    return;
  }
  // Queued as a source of the main loop, never run on the calling thread: g_main_context_invoke
  // would run it right here whenever the main loop happens not to hold the context.
  auto* task = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void GtkHost::emit(std::string_view event, const Json& payload) {
  std::string script = event_script(event, payload);
  run_on_main([this, script = std::move(script)] { run_script(script); });
}

void GtkHost::run_script(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

ShellBuilder& ShellBuilder::service(std::string name, ServiceInstaller installer) {
  services_.emplace_back(std::move(name), std::move(installer));
  return *this;
}

ShellBuilder& ShellBuilder::setup(std::function<void(AppHandle&)> hook) {
  setup_ = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(const CommandTable& table) {
  table_ = &table;
  return *this;
}

struct ShellLaunch {
  Shell* shell;
  std::function<void(AppHandle&)>* setup;
  const CommandTable* table;
  const std::vector<std::pair<std::string, ServiceInstaller>>* services;
  std::chrono::steady_clock::time_point started;
};

namespace {

// The application icon from the embedded PNGs, for `window` and every later window of the process.
void set_window_icons(GtkWindow* window) {
  GList* pixbufs = nullptr;
  for (const EmbeddedIcon& icon : window_icons()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) break;
    GError* error = nullptr;
    if (gdk_pixbuf_loader_write(loader, icon.png, icon.length, &error) && gdk_pixbuf_loader_close(loader, &error)) {
      pixbufs = g_list_append(pixbufs, g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    } else {
      log::warn(kShellLogTarget, "could not load the {} px icon: {}", icon.size,
                error ? error->message : "unknown error");
      if (error) g_error_free(error);
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (pixbufs) {
    gtk_window_set_default_icon_list(pixbufs);
    gtk_window_set_icon_list(window, pixbufs);
  }
  g_list_free_full(pixbufs, g_object_unref);
}

}  // namespace

// Builds the window on the first activation; a later one (a second start of the program, passed
// on over D-Bus) brings that window forward instead.
void on_activate(GtkApplication* application, gpointer data) {
  auto* launch = static_cast<ShellLaunch*>(data);
  Shell* shell = launch->shell;
  if (shell->window_) {
    log::info(kShellLogTarget, "started again: bringing the window forward");
    gtk_window_present(shell->window_);
    return;
  }

  auto* services = new PlatformServices(shell->context_, shell->host_);
  for (auto& [name, install] : *launch->services) {
    install(*shell, *services);
    log::debug(kShellLogTarget, "platform service {} installed", name);
  }
  register_diagnostics(*services, shell->host_,
                       fmt::format("WebKitGTK {}.{}.{} (GTK {}.{}.{})", webkit_get_major_version(),
                                   webkit_get_minor_version(), webkit_get_micro_version(), gtk_get_major_version(),
                                   gtk_get_minor_version(), gtk_get_micro_version()));
  auto* bridge = new Bridge(*launch->table, shell->host_, services, launch->started);

  const AppContext& ctx = shell->context_;
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, ctx.asset_scheme.c_str(), on_scheme_request,
                                         const_cast<AppContext*>(&ctx), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, ctx.asset_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ctx.asset_scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "dunmarrow");
  auto* target = new MessageTarget{shell, &shell->host_, bridge};
  g_signal_connect(content, "script-message-received::dunmarrow", G_CALLBACK(on_script_message), target);

  shell->view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  WebKitSettings* settings = webkit_web_view_get_settings(shell->view_);
  webkit_settings_set_enable_developer_extras(settings, env_flag("DUNMARROW_DEVTOOLS"));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, env_flag("DUNMARROW_WEB_CONSOLE"));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(shell->view_, "decide-policy", G_CALLBACK(on_decide_policy), const_cast<AppContext*>(&ctx));
  shell->host_.attach(shell->view_);

  const WindowSettings& main_window = ctx.main_window();
  shell->window_ = GTK_WINDOW(gtk_application_window_new(application));
  set_window_icons(shell->window_);
  gtk_window_set_title(shell->window_, main_window.title.c_str());
  gtk_window_set_role(shell->window_, main_window.label.c_str());
  gtk_window_set_default_size(shell->window_, main_window.width, main_window.height);
  gtk_container_add(GTK_CONTAINER(shell->window_), GTK_WIDGET(shell->view_));
  // Closing the window ends the application: GtkApplication quits with its last window.
  g_signal_connect(shell->window_, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<GtkHost*>(data)->attach(nullptr); }),
                   &shell->host_);

  webkit_web_view_load_uri(shell->view_, ctx.start_url().c_str());

  // The set-up hook runs before the loop turns again, so no call of the page is served before it
  // is done; a failure is fatal.
  if (*launch->setup) {
    try {
      (*launch->setup)(shell->host_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }

  gtk_widget_show_all(GTK_WIDGET(shell->window_));
  log::info(kShellLogTarget, "window shown, event loop starting");
}

int ShellBuilder::run(AppContext context, std::shared_ptr<const Environment> environment, int argc, char** argv) {
  main_thread() = std::this_thread::get_id();
  // The shell lives as long as the process: nothing of it is torn down at exit.
  auto* shell = new Shell(std::move(environment));
  shell->context_ = std::move(context);
  for (int i = 0; i < argc; ++i) shell->arguments_.emplace_back(argv[i]);

  g_set_prgname("dunmarrow");
  g_set_application_name(shell->context_.identity.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "running the application failed: cannot open the display\n");
    return 1;
  }
  if (!table_) {
    std::fprintf(stderr, "running the application failed: no command handler installed\n");
    return 1;
  }

  // One instance per session: the first start owns the application's name on the session bus; a
  // later start only asks it to activate (bringing its window forward) and exits, so one
  // database never has two drift watchers or update schedulers. Without a session bus GLib
  // runs the application on its own.
  GtkApplication* application =
      gtk_application_new(shell->context_.identity.identifier.c_str(), static_cast<GApplicationFlags>(0));
  auto* launch = new ShellLaunch{shell, &setup_, table_, &services_, started_};
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), launch);
  // The command line was read before the shell started: GLib sees the program's name alone.
  char* program[] = {argv[0], nullptr};
  // Registered first, so a later start knows it is one (after running, GLib has let the name go).
  GError* error = nullptr;
  if (g_application_register(G_APPLICATION(application), nullptr, &error) &&
      g_application_get_is_remote(G_APPLICATION(application))) {
    g_application_activate(G_APPLICATION(application));
    // GDBus sends the request from its own thread: wait until it is written, or this process can
    // exit first (on a busy machine it often does) and the running window never hears of it.
    g_dbus_connection_flush_sync(g_application_get_dbus_connection(G_APPLICATION(application)), nullptr, nullptr);
    log::info(kShellLogTarget, "the application was already running: its window was brought forward");
    g_object_unref(application);
    return 0;
  }
  if (error) {
    log::warn(kShellLogTarget, "running without a single-instance check: {}", error->message);
    g_error_free(error);
  }
  return g_application_run(G_APPLICATION(application), 1, program);
}

}  // namespace dm::shell
