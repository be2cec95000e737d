// The application's built-in shell settings: identity, the one window, the content-security
// policy, where the interface comes from, icons, the platform services' configuration and the
// permissions of the window. Built once at start-up by generate_context and never changed.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "util/environment.h"

namespace dm::shell {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string authors;
  std::string minimum_system_version;
};

struct WindowSettings {
  std::string label;
  std::string title;
  int width = 0;   // logical pixels
  int height = 0;  // logical pixels
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

// The operations one platform service may perform for the window.
struct Permission {
  std::string service;
  std::vector<std::string> operations;
};

struct UpdaterSettings {
  // The release feed's base URL ("" when this build names none and no override applies).
  std::string feed_base;
  // The feed path under that base.
  std::string endpoint_path;
  // Base64 text of a minisign public-key file (152 characters), or "" when none is set.
  std::string pubkey;

  // The manifest URL, or "" when no feed is configured.
  std::string endpoint() const;
  bool configured() const { return !feed_base.empty() && !pubkey.empty(); }
};

struct AppContext {
  Identity identity;
  std::vector<WindowSettings> windows;
  std::vector<CspDirective> csp;
  std::string dev_url;        // the development server the interface is loaded from while developing
  std::string frontend_dist;  // the built interface, relative to the core's sources (embedded at build time)
  std::vector<std::string> icons;
  std::string asset_scheme;                   // the shell's own URI scheme
  std::string asset_origin;                   // scheme + host the interface is loaded from
  std::string shell_open_scope;               // regular expression URLs must match ("^https?://")
  std::vector<std::string> opener_url_scope;  // glob patterns: "mailto:*", ...
  UpdaterSettings updater;
  std::vector<Permission> permissions;  // of the window "main"; everything else is denied

  // The directives joined by "; ", each "name source source ...".
  std::string csp_header() const;
  // Whether the window may use this operation of this platform service.
  bool permits(std::string_view service, std::string_view operation) const;
  const WindowSettings& main_window() const { return windows.front(); }
  // The address the window loads first.
  std::string start_url() const { return asset_origin + "/index.html"; }
};

// Whether this build is installed and updated by a package manager (the build setting
// DUNMARROW_PACKAGED): then the in-app updater has no source, whatever the environment says.
#ifdef DUNMARROW_PACKAGED_BUILD
inline constexpr bool kPackageManaged = true;
#else
inline constexpr bool kPackageManaged = false;
#endif

// The product's name, version, identifier, description and maker (no environment needed).
Identity product_identity();

// Builds the context. The updater's feed and key are build settings, overridden by the
// environment's DUNMARROW_UPDATER_URL (a loopback http(s) URL, for tests and local feeds) and
// DUNMARROW_UPDATER_PUBKEY; a package-managed build names neither.
AppContext generate_context(const Environment& env, bool package_managed = kPackageManaged);

}  // namespace dm::shell
