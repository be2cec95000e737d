/*
 * Builds the fixed AppContext: identity, the single main window, the content-security policy,
 * where the interface is loaded from, the URL scopes for opening links, the updater settings and
 * the per-service permissions. All values are chosen in generate_context, and the member functions
 * only read them. The build macros default to empty strings, so the optional connect domains and
 * updater sources are left out unless the build defines them; the version falls back to "0.0.0".
 */
#include "shell/app_context.h"

#include <cstdlib>

#include "platform/http.h"
#include "util/strings.h"

#ifndef DUNMARROW_UPDATER_URL_DEFAULT
#define DUNMARROW_UPDATER_URL_DEFAULT ""
#endif
#ifndef DUNMARROW_UPDATER_PUBKEY_DEFAULT
#define DUNMARROW_UPDATER_PUBKEY_DEFAULT ""
#endif
#ifndef DUNMARROW_VERSION
#define DUNMARROW_VERSION "0.0.0"
#endif
#ifndef DUNMARROW_CSP_REGISTRY_DOMAIN
#define DUNMARROW_CSP_REGISTRY_DOMAIN ""
#endif
#ifndef DUNMARROW_CSP_ANALYTICS_DOMAIN
#define DUNMARROW_CSP_ANALYTICS_DOMAIN ""
#endif

namespace dm::shell {
namespace {

std::vector<std::string> connect_sources() {
  std::vector<std::string> sources = {
      "'self'",
      "ipc:",
      // The harness's loopback origin: the interface's calls travel over HTTP there (in the
      // window they go through the script message handler, which the policy does not govern).
      "http://127.0.0.1:*",
      "https://api.github.com",
      "https://raw.githubusercontent.com",
  };
  for (std::string_view domain :
       {std::string_view(DUNMARROW_CSP_REGISTRY_DOMAIN), std::string_view(DUNMARROW_CSP_ANALYTICS_DOMAIN)}) {
    if (!domain.empty()) sources.push_back("https://*." + std::string(domain));
  }
  return sources;
}

}  // namespace

std::string UpdaterSettings::endpoint() const {
  // No feed base means no manifest URL, so the path alone is never returned.
  if (feed_base.empty()) return {};
  return http::join_url(feed_base, endpoint_path);
}

// Example: {"img-src", {"'self'", "data:"}} followed by {"frame-src", {"'none'"}} gives "img-src
// 'self' data:; frame-src 'none'". A directive with no sources contributes only its name.
std::string AppContext::csp_header() const {
  std::string out;
  for (const auto& directive : csp) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

// Both names must match exactly. Every entry for the service is searched, and an unknown service
// or operation gives false.
bool AppContext::permits(std::string_view service, std::string_view operation) const {
  for (const auto& permission : permissions) {
    if (permission.service != service) continue;
    for (const auto& op : permission.operations)
      if (op == operation) return true;
  }
  return false;
}

Identity product_identity() {
  return Identity{
      "Dunmarrow",
      DUNMARROW_VERSION,
      "com.fenwoldry.vellomar",
      "Vellomar — desktop workshop for AI coding artifacts. Inventory, version, and sync skills across Claude "
      "Code, Cursor, Windsurf, and Copilot.",
      "Fenwoldry",
      "10.13",
  };
}

AppContext generate_context(const Environment& env, bool package_managed) {
  AppContext c;
  c.identity = product_identity();
  // main_window() reads windows.front(), so this single entry must always be present.
  c.windows.push_back(WindowSettings{"main", "Dunmarrow", 1400, 900});

  c.asset_scheme = "dunmarrow";
  c.asset_origin = "dunmarrow://app";
  c.csp = {
      {"default-src", {"'self'", c.asset_scheme + ":", "https:", "data:"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "https:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", connect_sources()},
      {"frame-src", {"'none'"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
  };

  c.dev_url = "http://localhost:5173/";
  c.frontend_dist = "../dist";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

  c.shell_open_scope = "^https?://";
  c.opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};

  // The path is set even in a package-managed build. There the feed base stays empty, so
  // endpoint() returns "" and configured() is false.
  c.updater.endpoint_path = "/api/releases/stable";
  // The package manager replaces the files of a packaged build; the updater must not.
  if (!package_managed) {
    c.updater.feed_base = http::resolve_service_base(env, "DUNMARROW_UPDATER_URL", DUNMARROW_UPDATER_URL_DEFAULT);
    const auto key = env.setting("DUNMARROW_UPDATER_PUBKEY");
    // An environment key, when set, replaces the build default even if it is blank, and a blank
    // key leaves the updater unconfigured.
    c.updater.pubkey = std::string(trim_ascii_space(key ? std::string_view(*key) : DUNMARROW_UPDATER_PUBKEY_DEFAULT));
  }

  c.permissions = {
      {"core",
       {"app:default", "event:listen", "event:unlisten", "event:emit", "image:default", "menu:default", "path:default",
        "resources:default", "tray:default", "webview:default", "window:default"}},
      {"dialog", {"message", "open", "save"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"process", {"exit", "restart"}},
      {"shell", {"open"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
  };
  return c;
}

}  // namespace dm::shell
