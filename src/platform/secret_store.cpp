#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <string.h>

#include <string>

#include "util/app_identifier.h"
#include "util/log.h"
#include "util/shared_library.h"

namespace dm {
namespace {

// libsecret, with GLib and the D-Bus stack behind it, is loaded the first time a secret is read
// or written: most commands never touch the Secret Service. Only the schema comes from its
// header; every function is looked up in the loaded library. A library that cannot be loaded is
// reported like any other failure of the Secret Service.
template <class Fn>
Fn secret_function(const char* name) {
  static const SharedLibrary library("libsecret-1.so.0", "the Secret Service library (libsecret)");
  try {
    return library.function<Fn>(name);
  } catch (const LibraryUnavailable& e) {
    throw SecretStoreError(e.what());
  }
}

#define DM_SECRET_FN(name) static const auto name##_fn = secret_function<decltype(&::name)>(#name)

const SecretSchema& schema() {
  static const SecretSchema s = {
      "com.fenwoldry.vellomar.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"settings", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return s;
}

// Whether the error says that no Secret Service could be reached at all: no session bus (D-Bus's
// own text then is "Cannot autolaunch D-Bus without X11 $DISPLAY", which tells the user nothing
// useful), or a bus without a Secret Service on it.
bool service_unreachable(const GError* error) {
  DM_SECRET_FN(g_io_error_quark);
  DM_SECRET_FN(g_dbus_error_quark);
  DM_SECRET_FN(g_spawn_error_quark);
  if (error->domain == g_io_error_quark_fn() || error->domain == g_spawn_error_quark_fn()) return true;
  if (error->domain != g_dbus_error_quark_fn()) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY: return true;
    default: return false;
  }
}

// Takes over a GError: its message (or, when no Secret Service can be reached, what to do about
// it), or a fallback when the library gave none.
std::string take_message(GError* error, std::string_view fallback) {
  std::string text = error && error->message && *error->message ? error->message : std::string(fallback);
  if (error && service_unreachable(error)) {
    log::warn(log::target::platform_secret_store, "the Secret Service is unreachable: {}", text);
    text = kNoSecretService;
  }
  if (error) {
    DM_SECRET_FN(g_error_free);
    g_error_free_fn(error);
  }
  return text;
}

}  // namespace

std::optional<std::string> SecretStore::lookup(std::string_view account) const {
  const std::string name(account);
  const std::string app(kAppIdentifier);
  DM_SECRET_FN(secret_password_lookup_sync);
  DM_SECRET_FN(secret_password_free);
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync_fn(&schema(), nullptr, &error, "application", app.c_str(), "account",
                                                name.c_str(), "settings", scope_.c_str(), nullptr);
  if (error) {
    if (value) secret_password_free_fn(value);
    throw SecretStoreError(take_message(error, "the secret service could not be read"));
  }
  if (!value) return std::nullopt;
  std::string out(value);
  secret_password_free_fn(value);  // wipes the library's copy
  return out;
}

void SecretStore::store(std::string_view account, std::string_view label, std::string_view value) const {
  DM_SECRET_FN(secret_password_store_sync);  // before the secret is copied, so a failure leaves no copy
  const std::string name(account);
  const std::string app(kAppIdentifier);
  const std::string title(label);
  std::string secret(value);
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync_fn(&schema(), SECRET_COLLECTION_DEFAULT, title.c_str(), secret.c_str(),
                                                    nullptr, &error, "application", app.c_str(), "account",
                                                    name.c_str(), "settings", scope_.c_str(), nullptr);
  explicit_bzero(secret.data(), secret.size());
  if (error || !ok) throw SecretStoreError(take_message(error, "the secret service refused to store the item"));
}

void SecretStore::clear(std::string_view account) const {
  const std::string name(account);
  const std::string app(kAppIdentifier);
  DM_SECRET_FN(secret_password_clear_sync);
  GError* error = nullptr;
  secret_password_clear_sync_fn(&schema(), nullptr, &error, "application", app.c_str(), "account", name.c_str(),
                                "settings", scope_.c_str(), nullptr);
  if (error) throw SecretStoreError(take_message(error, "the secret service could not remove the item"));
}

}  // namespace dm
