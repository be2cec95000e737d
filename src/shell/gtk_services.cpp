// The platform services of the window, each a small layer over GTK/GIO, reached by the page
// through the bridge under "shell:..." names and bound to the window's permissions.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "shell/gtk_shell.h"
#include "shell/gtk_shell_internal.h"
#include "shell/updater_service.h"
#include "shell/url_scope.h"
#include "util/files.h"
#include "util/log.h"
#include "util/path_guard.h"
#include "util/utf8.h"

namespace dm::shell {
namespace {

constexpr std::string_view kServicesLogTarget = log::target::shell;

// One filter offered in the chooser: a display name and extensions without the leading dot.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// [{name, extensions: ["md", "txt"]}]; anything else fails the call before a dialog opens.
std::vector<FileFilter> decode_filters(CommandContext& c) {
  std::vector<FileFilter> filters;
  // Absent filters give an empty list, and the chooser then shows no filter.
  const auto value = c.optional_arg<Json>("filters");
  if (!value) return filters;
  auto bad = [&c] {
    return CommandError(
        fmt::format("invalid args `filters` for command `{}`: expected a list of {{name, extensions}}", c.command()));
  };
  // Any malformed part throws CommandError, which dispatch turns into a rejection before
  // show_chooser is reached.
  if (!value->is_array()) throw bad();
  for (const auto& item : *value) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("extensions") ||
        !item["extensions"].is_array())
      throw bad();
    FileFilter filter{item["name"].get<std::string>(), {}};
    for (const auto& ext : item["extensions"]) {
      if (!ext.is_string()) throw bad();
      filter.extensions.push_back(ext.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // "*" is kept as a match-all pattern; any other extension, e.g. md, becomes *.md.
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Heap state handed to the dialog's response signal and owned by on_chooser_response from then on.
struct ChooserCall {
  ReplyFn reply;
  bool multiple = false;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Taking ownership frees the call when this callback returns.
  std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
  // A cancelled or closed dialog resolves with null rather than rejecting.
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (call->multiple) {
      result = Json::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* n = names; n; n = n->next) {
        result.push_back(lossy_utf8(static_cast<const char*>(n->data)));
        // Each name is freed as it is read, and the list itself after the loop.
        g_free(n->data);
      }
      g_slist_free(names);
    } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      result = lossy_utf8(name);
      g_free(name);
    }
  }
  // Drops the reference from gtk_file_chooser_native_new before replying.
  g_object_unref(dialog);
  call->reply(Outcome::resolved(std::move(result)));
}

void show_chooser(Shell& shell, GtkFileChooserAction action, const std::string& title, bool multiple,
                  const std::optional<std::string>& default_path, const std::vector<FileFilter>& filters,
                  ReplyFn reply) {
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), shell.window(), action, saving ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // An empty default path is ignored.
  if (default_path && !default_path->empty()) {
    const std::filesystem::path p(*default_path);
    // A folder becomes the starting folder. Any other path starts in its parent, and its file name
    // is filled in only when saving: /home/u/notes.md in a save dialog opens /home/u with notes.md
    // typed in, while an open dialog ignores the name.
    if (path_kind(*default_path) == PathKind::Folder) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (saving) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  add_filters(chooser, filters);
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), (new ChooserCall{std::move(reply), multiple}));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void launch_uri(const std::string& uri, ReplyFn reply) {
  // The reply is moved into a heap ReplyFn that the completion callback owns and deletes. It
  // resolves with null on success or rejects with the GError message.
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ReplyFn> reply(static_cast<ReplyFn*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*reply)(Outcome::resolved(nullptr));
        } else {
          (*reply)(
              Outcome::rejected(fmt::format("could not open the address: {}", error ? error->message : "unknown")));
          if (error) g_error_free(error);
        }
      },
      new ReplyFn(std::move(reply)));
}

// Holds both URIs so that a failed reveal can fall back to opening the folder.
struct RevealCall {
  std::string folder_uri;
  std::string item_uri;
  ReplyFn reply;
};

// Without a file manager that shows items, the folder itself is opened.
void reveal_fallback(std::unique_ptr<RevealCall> call, const char* why) {
  log::debug(kServicesLogTarget, "file manager reveal unavailable ({}); opening the folder", why);
  // The reply moves on to launch_uri, so it still runs exactly once.
  launch_uri(call->folder_uri, std::move(call->reply));
}

void reveal_item(std::unique_ptr<RevealCall> call) {
  // Ownership of the call passes through each asynchronous step by release() and is taken back by
  // a unique_ptr in the next callback.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus) {
          reveal_fallback(std::move(call), error ? error->message : "no session bus");
          if (error) g_error_free(error);
          return;
        }
        // ShowItems takes an array of URIs plus a startup id, passed here as an empty string.
        const char* uris[] = {call->item_uri.c_str(), nullptr};
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
              GError* error = nullptr;
              GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
              if (reply) {
                g_variant_unref(reply);
                call->reply(Outcome::resolved(nullptr));
              } else {
                // A failed call opens the folder instead, and launch_uri answers the page.
                reveal_fallback(std::move(call), error ? error->message : "call failed");
              }
              if (error) g_error_free(error);
            },
            call.release());
        g_object_unref(bus);
      },
      call.release());
}

// Gives up (or takes back) the application's name on the session bus, and waits for the bus to
// confirm. A restart gives it up before re-executing: the new process must find the name free, or
// it would take itself for a second start and hand over to this one, which is about to be gone.
// Without a bus (the application runs on its own) there is nothing to do.
void set_bus_name_held(bool held) {
  GApplication* application = g_application_get_default();
  GDBusConnection* bus = application ? g_application_get_dbus_connection(application) : nullptr;
  const char* name = application ? g_application_get_application_id(application) : nullptr;
  // Without an application, bus or application id, there is nothing to give up or take back.
  if (!bus || !name) return;
  // RequestName with DBUS_NAME_FLAG_DO_NOT_QUEUE (4): taken back at once or not at all.
  GVariant* args = held ? g_variant_new("(su)", name, 4u) : g_variant_new("(s)", name);
  GError* error = nullptr;
  // Blocks until the bus answers or the 5000 ms timeout passes.
  GVariant* result = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", held ? "RequestName" : "ReleaseName", args,
                                                 G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (result) {
    g_variant_unref(result);
  } else {
    // A failure is only logged; the caller goes on either way.
    log::warn(kServicesLogTarget, "could not {} the bus name {}: {}", held ? "take back" : "give up", name,
              error->message);
    g_error_free(error);
  }
}

}  // namespace

ServiceInstaller dialog_service() {
  return [](Shell& shell, PlatformServices& services) {
    services.add("shell:dialog_message", "dialog", "message", [&shell](CommandContext& c, ReplyFn reply) {
      // A missing title falls back to the product name, and any kind other than error or warning
      // shows as info.
      const std::string message = c.arg<std::string>("message");
      const std::string title = c.optional_arg<std::string>("title").value_or(shell.context().identity.product_name);
      const std::string kind = c.optional_arg<std::string>("kind").value_or("info");
      const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                  : kind == "warning" ? GTK_MESSAGE_WARNING
                                                      : GTK_MESSAGE_INFO;
      // The message goes through "%s" so any % in it is not read as a format directive.
      GtkWidget* dialog =
          gtk_message_dialog_new(shell.window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                 type, GTK_BUTTONS_OK, "%s", message.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      // Every response, including closing the dialog, destroys the dialog and resolves with null.
      g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                         std::unique_ptr<ReplyFn> reply(static_cast<ReplyFn*>(data));
                         gtk_widget_destroy(GTK_WIDGET(d));
                         (*reply)(Outcome::resolved(nullptr));
                       }),
                       new ReplyFn(std::move(reply)));
      gtk_widget_show(dialog);
    });
    services.add("shell:dialog_open", "dialog", "open", [&shell](CommandContext& c, ReplyFn reply) {
      const auto title = c.optional_arg<std::string>("title");
      const bool directory = c.optional_arg<bool>("directory").value_or(false);
      const bool multiple = c.optional_arg<bool>("multiple").value_or(false);
      const auto default_path = c.optional_arg<std::string>("defaultPath");
      const auto filters = decode_filters(c);
      // directory switches to folder selection, with "Select Folder" as the default title instead
      // of "Open".
      show_chooser(shell, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                   title.value_or(directory ? "Select Folder" : "Open"), multiple, default_path, filters,
                   std::move(reply));
    });
    services.add("shell:dialog_save", "dialog", "save", [&shell](CommandContext& c, ReplyFn reply) {
      const auto title = c.optional_arg<std::string>("title");
      const auto default_path = c.optional_arg<std::string>("defaultPath");
      const auto filters = decode_filters(c);
      // Saving always picks a single file.
      show_chooser(shell, GTK_FILE_CHOOSER_ACTION_SAVE, title.value_or("Save"), false, default_path, filters,
                   std::move(reply));
    });
  };
}

ServiceInstaller shell_open_service() {
  return [](Shell&, PlatformServices& services) {
    services.add("shell:open", "shell", "open", [](CommandContext& c, ReplyFn reply) {
      const std::string url = c.arg<std::string>("url");
      // The address is refused before anything launches; only an allowed address reaches
      // launch_uri.
      if (!shell_open_allowed(url)) {
        reply(Outcome::rejected(
            fmt::format("shell open refused {}: only http and https addresses may be opened", lossy_utf8(url))));
        return;
      }
      launch_uri(url, std::move(reply));
    });
  };
}

ServiceInstaller opener_service() {
  return [](Shell& shell, PlatformServices& services) {
    services.add("shell:open_url", "opener", "open_url", [&shell](CommandContext& c, ReplyFn reply) {
      const std::string url = c.arg<std::string>("url");
      // The scope comes from the shell's context, so the allowed schemes follow the window's
      // configuration.
      if (!url_in_scope(url, shell.context().opener_url_scope)) {
        reply(Outcome::rejected(fmt::format(
            "the opener refused {}: only mailto:, tel:, http: and https: addresses may be opened", lossy_utf8(url))));
        return;
      }
      launch_uri(url, std::move(reply));
    });
    services.add("shell:reveal", "opener", "reveal_item_in_dir", [](CommandContext& c, ReplyFn reply) {
      const std::string path = c.arg<std::string>("path");
      // The path must be non-empty, start with '/', and hold no NUL byte, since a NUL would cut
      // the C string handed to GLib.
      if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        reply(Outcome::rejected(fmt::format("cannot reveal {}: not an absolute path", lossy_utf8(path))));
        return;
      }
      int err = 0;
      // Both a missing path and any error code reject the call before the bus is involved.
      if (path_kind(path, &err) == PathKind::Missing || err != 0) {
        reply(Outcome::rejected(fmt::format("cannot reveal {}: {}", lossy_utf8(path), os_error_text(err))));
        return;
      }
      const std::filesystem::path p(path);
      gchar* item = g_filename_to_uri(path.c_str(), nullptr, nullptr);
      gchar* folder = g_filename_to_uri(p.parent_path().c_str(), nullptr, nullptr);
      // The URIs are copied into the call before the GLib strings are freed, and a null URI
      // becomes an empty string.
      auto call = std::make_unique<RevealCall>(RevealCall{folder ? folder : "", item ? item : "", std::move(reply)});
      g_free(item);
      g_free(folder);
      reveal_item(std::move(call));
    });
  };
}

ServiceInstaller updater_service() {
  return [](Shell& shell, PlatformServices& services) {
    std::filesystem::path target;
    try {
      // If the executable cannot be found, target stays an empty path and the failure is only
      // logged.
      target = current_executable();
    } catch (const std::exception& e) {
      log::warn(kServicesLogTarget, "updates cannot be installed: {}", e.what());
    }
    // Lives as long as the process, like the shell.
    auto* updater = new UpdaterService(UpdaterService::config_from(shell.context()), target);
    updater->register_with(services, shell.app());
  };
}

ServiceInstaller process_service() {
  return [](Shell& shell, PlatformServices& services) {
    // The executable's path, taken now: once an update has been renamed over it, /proc/self/exe
    // still names the old, replaced file, and re-executing that would start the old build again.
    std::string executable = "/proc/self/exe";
    try {
      executable = current_executable().string();
    } catch (const std::exception& e) {
      log::warn(kServicesLogTarget, "restart will re-execute /proc/self/exe: {}", e.what());
    }
    services.add("shell:exit", "process", "exit", [](CommandContext& c, ReplyFn reply) {
      // The code defaults to 0.
      const int code = c.optional_arg<int32_t>("code").value_or(0);
      reply(Outcome::resolved(nullptr));
      // _Exit skips destructors and atexit handlers, so buffered output is flushed first.
      std::fflush(nullptr);
      std::_Exit(code);
    });
    services.add("shell:restart", "process", "restart", [&shell, executable](CommandContext&, ReplyFn reply) {
      std::vector<std::string> args = shell.arguments();
      // execv needs at least argv[0], so an empty argument list gets a program name.
      if (args.empty()) args.emplace_back("dunmarrow");
      std::vector<char*> argv;
      // The pointers point into `args`, which outlives both execv calls.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::fflush(nullptr);
      log::info(kServicesLogTarget, "restarting");
      set_bus_name_held(false);
      ::execv(executable.c_str(), argv.data());
      // errno from the first execv is saved, because the second attempt may overwrite it.
      const int err = errno;
      // /proc/self/exe is tried only when it was not already the path that failed.
      if (executable != "/proc/self/exe") ::execv("/proc/self/exe", argv.data());
      // Still running: the name is this process's again, so later starts keep handing over to it.
      set_bus_name_held(true);
      // Reached only when no execv succeeded, and reports the first failure.
      reply(Outcome::rejected(fmt::format("could not restart: {}", os_error_text(err))));
    });
  };
}

}  // namespace dm::shell
