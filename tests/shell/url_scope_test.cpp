// What shell open and the opener hand to the system.
#include <gtest/gtest.h>

#include "shell/app_context.h"
#include "shell/url_scope.h"

namespace dm::shell {
namespace {

// Only lowercase http or https followed by // passes. An uppercase scheme, a leading space, a
// single slash, an embedded newline, other schemes and empty text are all refused.
TEST(UrlScope, ShellOpenTakesOnlyHttpAndHttps) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{"https://github.com/x", true},
                                         {"http://localhost:8080/", true},
                                         {"file:///etc/passwd", false},
                                         {"mailto:someone@example.com", false},
                                         {"javascript:alert(1)", false},
                                         {"HTTPS://github.com", false},  // the expression is case-sensitive
                                         {" https://github.com", false},
                                         {"https:/github.com", false},
                                         {"https://github.com/\nfile:///etc/passwd", false},
                                         {"ftp://host/", false},
                                         {"", false}}) {
    EXPECT_EQ(shell_open_allowed(c.url), c.allowed) << c.url;
  }
}

TEST(UrlScope, OpenerFollowsTheScopeOfTheSettings) {
  // The scope comes from the default Environment's context. Under it mailto, tel, http and https
  // pass. file, smb, javascript, a bare scheme with no colon, and a carriage return are refused.
  const auto scope = generate_context(Environment{}).opener_url_scope;
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{"mailto:support@example.com?subject=Dunmarrow", true},
                                         {"tel:+441234567", true},
                                         {"http://example.com", true},
                                         {"https://example.com/a?b=c", true},
                                         {"file:///home/user/.ssh/id_rsa", false},
                                         {"smb://server/share", false},
                                         {"javascript:void(0)", false},
                                         {"mailto", false},
                                         {"mailto:a\rb", false},
                                         {"", false}}) {
    EXPECT_EQ(url_in_scope(c.url, scope), c.allowed) << c.url;
  }
}

// A star matches any run of characters, including none. The match is anchored at both ends, so
// "abcd" fails "a*c", and literal characters must match exactly. The 5000-character case must
// still finish and return false.
TEST(UrlScope, GlobMatching) {
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*c", "abbbc"));
  EXPECT_TRUE(glob_match("a*b*c", "a-b-b-c"));
  EXPECT_FALSE(glob_match("a*c", "abcd"));
  EXPECT_FALSE(glob_match("tel:*", "tell:1"));
  // No blow-up on patterns that backtrack a lot.
  EXPECT_FALSE(glob_match("*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

}  // namespace
}  // namespace dm::shell
