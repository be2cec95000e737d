/*
 * Decides from the last path component, lowered to ASCII lower case, whether a file holds
 * credentials.
 */
#include "util/credential_files.h"
#include "util/strings.h"

#include <string>

namespace dm {

bool is_credential_file_name(std::string_view file_name) {
  const std::string lower = ascii_lower(file_name);
  const std::string_view name = lower;
  for (const char* exact : {".credentials.json", "credentials.json", "auth.json", ".env", ".netrc", ".pgpass",
                            "authorized_keys", "authorized_keys2", "known_hosts"}) {
    if (name == exact) return true;
  }
  // A bare ".env" is caught by the exact list above; this covers ".env.local" and the like.
  if (name.starts_with(".env.")) return true;
  for (const char* prefix : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"}) {
    if (name.starts_with(prefix)) return true;
  }
  for (const char* suffix : {".pem", ".key", ".p12", ".pfx"}) {
    const std::string_view s(suffix);
    // The name must be longer than the suffix, so "a.key" counts but a file named just ".key" does
    // not.
    if (name.size() > s.size() && name.ends_with(s)) return true;
  }
  return false;
}

bool is_credential_file(const std::filesystem::path& path) { return is_credential_file_name(path.filename().native()); }

}  // namespace dm
