// Names of files that hold credentials (keys, tokens, passwords). Their text is never shown,
// stored, copied or logged by the application; they may still be listed and hashed.
#pragma once
#include <filesystem>
#include <string_view>

namespace dm {

// Whether a file name (the last component only; ASCII case ignored) names a credential file:
// ".credentials.json", "credentials.json", "auth.json", ".env" and ".env.*", ".netrc",
// ".pgpass", SSH's "authorized_keys" ("authorized_keys2") and "known_hosts", private SSH keys ("id_rsa*", "id_dsa*",
// "id_ecdsa*", "id_ed25519*") and "*.pem", "*.key",
// "*.p12", "*.pfx".
bool is_credential_file_name(std::string_view file_name);

// The same test on a path's last component.
bool is_credential_file(const std::filesystem::path& path);

}  // namespace dm
