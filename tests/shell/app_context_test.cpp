// The built-in settings the shell is started with.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "shell/app_context.h"
#include "shell/updater_service.h"
#include "support/test_env.h"

namespace dm::shell {
namespace {

using test::with_settings;

TEST(AppContext, IdentityWindowAndPolicy) {
  // An empty Environment adds no settings, so every value checked here is the built-in one.
  const AppContext c = generate_context(Environment{});
  EXPECT_EQ(c.identity.product_name, "Dunmarrow");
  EXPECT_EQ(c.identity.version, "2.1.0");
  EXPECT_EQ(c.identity.identifier, "com.fenwoldry.vellomar");
  EXPECT_EQ(c.identity.authors, "Fenwoldry");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.main_window().label, "main");
  EXPECT_EQ(c.main_window().title, "Dunmarrow");
  EXPECT_EQ(c.main_window().width, 1400);
  EXPECT_EQ(c.main_window().height, 900);
  EXPECT_EQ(c.start_url(), "dunmarrow://app/index.html");
  EXPECT_EQ(c.dev_url, "http://localhost:5173/");
  // Both scopes are compared as exact text, and the opener list must also match in order.
  EXPECT_EQ(c.shell_open_scope, "^https?://");
  EXPECT_EQ(c.opener_url_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));

  // Directive by directive, in order, joined by "; ". The registry and analytics domains at the
  // end of connect-src are build settings and may follow the GitHub hosts.
  const std::string header = c.csp_header();
  // Splits the header on "; ". Each pass takes the text up to the next separator, and when find
  // returns npos, substr takes the rest and the loop ends. For example, "a; b" gives "a", then
  // start moves to 3 and the loop yields "b".
  std::vector<std::string> directives;
  for (size_t start = 0;;) {
    const size_t end = header.find("; ", start);
    directives.push_back(header.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  // On a wrong count, the whole header is printed.
  ASSERT_EQ(directives.size(), 9u) << header;
  EXPECT_EQ(directives[0], "default-src 'self' dunmarrow: https: data:");
  EXPECT_EQ(directives[1], "script-src 'self' 'wasm-unsafe-eval'");
  EXPECT_EQ(directives[2], "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(directives[3], "img-src 'self' data: https:");
  EXPECT_EQ(directives[4], "font-src 'self' data:");
  // rfind at position 0 checks only the leading part of connect-src.
  EXPECT_EQ(directives[5].rfind("connect-src 'self' ipc: http://127.0.0.1:* https://api.github.com "
                                "https://raw.githubusercontent.com",
                                0),
            0u)
      << directives[5];
  EXPECT_EQ(directives[6], "frame-src 'none'");
  EXPECT_EQ(directives[7], "object-src 'none'");
  EXPECT_EQ(directives[8], "base-uri 'self'");
}

// Twelve operations must be allowed and six denied. The denied list includes neighbours of allowed
// ones, such as dialog.ask and shell.execute, as well as services that are absent entirely.
TEST(AppContext, PermissionsAllowOnlyTheListedOperations) {
  const AppContext c = generate_context(Environment{});
  for (auto [service, op] : std::vector<std::pair<const char*, const char*>>{{"dialog", "message"},
                                                                             {"dialog", "open"},
                                                                             {"dialog", "save"},
                                                                             {"opener", "open_url"},
                                                                             {"opener", "reveal_item_in_dir"},
                                                                             {"process", "exit"},
                                                                             {"process", "restart"},
                                                                             {"shell", "open"},
                                                                             {"updater", "check"},
                                                                             {"updater", "download"},
                                                                             {"updater", "download_and_install"},
                                                                             {"updater", "install"}})
    EXPECT_TRUE(c.permits(service, op)) << service << "." << op;
  for (auto [service, op] : std::vector<std::pair<const char*, const char*>>{{"dialog", "ask"},
                                                                             {"shell", "execute"},
                                                                             {"shell", "spawn"},
                                                                             {"fs", "read"},
                                                                             {"opener", "open_path"},
                                                                             {"http", "fetch"}})
    EXPECT_FALSE(c.permits(service, op)) << service << "." << op;
}

TEST(AppContext, UpdaterSourceFromBuildAndEnvironment) {
  {
    const AppContext c = generate_context(Environment{});
    EXPECT_FALSE(c.updater.configured());  // this build names no feed
    // The endpoint path is fixed even when no feed is configured.
    EXPECT_EQ(c.updater.endpoint_path, "/api/releases/stable");
  }
  {
    // The URL's trailing slash and the path's leading slash join into one, and the key loses its
    // leading space and trailing newline.
    const AppContext c = generate_context(with_settings(
        {{"DUNMARROW_UPDATER_URL", "http://127.0.0.1:8123/"}, {"DUNMARROW_UPDATER_PUBKEY", " KEYTEXT\n"}}));
    EXPECT_TRUE(c.updater.configured());
    EXPECT_EQ(c.updater.endpoint(), "http://127.0.0.1:8123/api/releases/stable");
    EXPECT_EQ(c.updater.pubkey, "KEYTEXT");
    // config_from takes the version from the identity and the target from current_target().
    const UpdaterConfig config = UpdaterService::config_from(c);
    EXPECT_EQ(config.current_version, "2.1.0");
    EXPECT_EQ(config.target, current_target());
  }
  {
    // A build for a package manager offers no in-app update, even with a feed in the environment.
    const AppContext c = generate_context(
        with_settings({{"DUNMARROW_UPDATER_URL", "http://127.0.0.1:8123/"}, {"DUNMARROW_UPDATER_PUBKEY", "KEYTEXT"}}),
        true);
    // When the updater is not configured, endpoint() gives an empty string rather than a partial
    // URL.
    EXPECT_FALSE(c.updater.configured());
    EXPECT_EQ(c.updater.endpoint(), "");
  }
  {
    // Only a loopback address may stand in for the feed.
    EXPECT_FALSE(generate_context(with_settings({{"DUNMARROW_UPDATER_URL", "https://feed.example.com"},
                                                 {"DUNMARROW_UPDATER_PUBKEY", "KEYTEXT"}}))
                     .updater.configured());
  }
}

}  // namespace
}  // namespace dm::shell
