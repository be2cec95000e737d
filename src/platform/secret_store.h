// The user's secrets in the desktop's Secret Service (through libsecret): one item per secret,
// under the application's identifier. Secret values are never logged and never appear in the
// error texts.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dm {

// What a failure says when there is no Secret Service to ask (no session bus, or none on it).
inline constexpr const char* kNoSecretService =
    "No Secret Service is running (is a keyring such as GNOME Keyring unlocked in this session?)";

// The Secret Service could not be reached or refused the operation; what() is its message.
class SecretStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The items of one settings file. An item is found by the attributes
//   application = "com.fenwoldry.vellomar", account = <name>, settings = <scope>
// where `scope` is the path of the settings file the secrets belong to, so a second data folder
// (another profile, a test) never reads or clears the first one's secrets.
class SecretStore {
 public:
  explicit SecretStore(std::string scope) : scope_(std::move(scope)) {}

  // The stored value, or nothing when there is no item. Throws SecretStoreError.
  std::optional<std::string> lookup(std::string_view account) const;
  // Creates or replaces the item. Throws SecretStoreError.
  void store(std::string_view account, std::string_view label, std::string_view value) const;
  // Removes the item; removing one that does not exist is no error. Throws SecretStoreError.
  void clear(std::string_view account) const;

 private:
  std::string scope_;
};

}  // namespace dm
