// The application updater: asks the release feed whether a newer build exists, downloads the
// build for this platform, checks its minisign signature against the key of the built-in
// settings, and replaces the executable atomically. Anything unsigned, wrongly signed, cut short
// or oversized is refused before a byte of the installed executable changes.
//
// The release manifest, served at <feed>/api/releases/stable as JSON:
//
//   {
//     "version": "2.2.0",                  semantic version of the offered build ("v" prefix allowed)
//     "notes": "What changed",             optional text shown with the offer
//     "pub_date": "2025-03-01T12:00:00Z",  optional RFC 3339 publication time
//     "platforms": {
//       "linux-x86_64": {                  one entry per platform ("linux-aarch64", ...)
//         "url": "https://host/dunmarrow-2.2.0-linux-x86_64",   the executable itself
//         "signature": "dW50cnVzdGVk..."   base64 of the executable's .minisig file (the file's
//                                          own text is accepted as well)
//       }
//     }
//   }
//
// A 204 answer, or a version that is not newer than the running one, means "no update". The feed
// and the download must be https (plain http only on a loopback host, for local feeds and tests).
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/json.h"

namespace dm::shell {

class UpdaterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kUpdaterNotConfigured = "no update source is configured";

struct UpdaterConfig {
  std::string endpoint;         // manifest URL; empty: not configured
  std::string pubkey;           // minisign public key text; empty: not configured
  std::string current_version;  // the running build's version
  std::string target;           // platform key in the manifest
  std::size_t max_download_bytes = std::size_t{512} << 20;
};

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;

  // What the interface sees: {version, current_version, notes, date}.
  Json to_json() const;
};

// "linux-x86_64", "linux-aarch64", ... for the platform this was built for.
std::string_view current_target();

// Compares two semantic versions ("1.2.3", "v1.2.3-beta.1"): <0, 0, >0. Throws UpdaterError
// when either is not a version.
int compare_versions(std::string_view a, std::string_view b);

// The offer, or nullopt when the running build is current. Throws UpdaterError.
std::optional<UpdateOffer> check_for_update(const UpdaterConfig& config);

// The offered build's bytes, only once its signature has been verified. Throws UpdaterError.
std::string download_update(const UpdaterConfig& config, const UpdateOffer& offer);

// Replaces `target` (links resolved) with `bytes` atomically: written beside it, given the old
// file's permissions, synced, renamed over it. Throws UpdaterError; on failure nothing changes.
void install_update(std::string_view bytes, const std::filesystem::path& target);

// The running executable's path.
std::filesystem::path current_executable();

}  // namespace dm::shell
