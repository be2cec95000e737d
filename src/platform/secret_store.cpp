#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <string.h>

#include <string>

#include "util/app_identifier.h"

namespace dm {
namespace {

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

// Takes over a GError: its message, or a fallback when the library gave none.
std::string take_message(GError* error, std::string_view fallback) {
  std::string text = error && error->message && *error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::optional<std::string> SecretStore::lookup(std::string_view account) const {
  const std::string name(account);
  const std::string app(kAppIdentifier);
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(&schema(), nullptr, &error, "application", app.c_str(), "account",
                                             name.c_str(), "settings", scope_.c_str(), nullptr);
  if (error) {
    if (value) secret_password_free(value);
    throw SecretStoreError(take_message(error, "the secret service could not be read"));
  }
  if (!value) return std::nullopt;
  std::string out(value);
  secret_password_free(value);  // wipes the library's copy
  return out;
}

void SecretStore::store(std::string_view account, std::string_view label, std::string_view value) const {
  const std::string name(account);
  const std::string app(kAppIdentifier);
  const std::string title(label);
  std::string secret(value);
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, title.c_str(), secret.c_str(),
                                                 nullptr, &error, "application", app.c_str(), "account", name.c_str(),
                                                 "settings", scope_.c_str(), nullptr);
  explicit_bzero(secret.data(), secret.size());
  if (error || !ok) throw SecretStoreError(take_message(error, "the secret service refused to store the item"));
}

void SecretStore::clear(std::string_view account) const {
  const std::string name(account);
  const std::string app(kAppIdentifier);
  GError* error = nullptr;
  secret_password_clear_sync(&schema(), nullptr, &error, "application", app.c_str(), "account", name.c_str(),
                             "settings", scope_.c_str(), nullptr);
  if (error) throw SecretStoreError(take_message(error, "the secret service could not remove the item"));
}

}  // namespace dm
