// Repository URLs, the encoding of values put into endpoint paths, the checks on paths and
// refs, and which download URLs may be fetched.
#include <gtest/gtest.h>

#include "github/url.h"
#include "util/errors.h"

namespace dm::github {
namespace {

// When owner is null, repo_or_error holds the exact expected error message instead of a repository
// name.
struct UrlCase {
  const char* input;
  const char* owner;  // null: an error is expected
  const char* repo_or_error;
};

TEST(GitHubUrl, ParsesOwnerAndRepoOrSaysWhy) {
  // Parsing trims spaces, strips trailing slashes and every ".git" suffix, ignores segments after
  // the second, the query and the fragment, and percent-decodes each segment. Any host is
  // accepted, but a scheme is required, and a decoded slash or a raw space in a segment is
  // refused.
  const UrlCase cases[] = {
      {"  https://github.com/acme/tools.git/  ", "acme", "tools"},
      {"https://github.com/acme/tools/tree/dev/skills", "acme", "tools"},
      {"https://github.com/acme/tools.git.git", "acme", "tools"},
      {"http://example.org/acme/tools", "acme", "tools"},  // any host with two segments
      {"https://github.com/acme/tools?tab=readme#top", "acme", "tools"},
      {"https://github.com/ac%20me/tools", "ac me", "tools"},
      {"https://github.com/acme", nullptr, "Invalid GitHub URL format"},
      {"https://github.com", nullptr, "Invalid GitHub URL format"},
      {"github.com/acme/tools", nullptr, "Invalid GitHub URL format"},
      {"", nullptr, "Invalid GitHub URL format"},
      {"https://github.com//tools", nullptr, "Invalid GitHub URL: empty owner or repo"},
      {"https://github.com/acme/.git", nullptr, "Invalid GitHub URL: empty owner or repo"},
      {"mailto:someone@example.com", nullptr, "Invalid GitHub URL: no path segments"},
      {"https://github.com/a%2Fb/tools", nullptr, "Invalid GitHub URL format"},
      {"https://github.com/acme/to ols", nullptr, "Invalid GitHub URL format"},
  };
  // Each case runs under a trace of its input, so a failure names the URL that caused it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    if (c.owner) {
      const auto parsed = parse_github_url(c.input);
      EXPECT_EQ(parsed.owner, c.owner);
      EXPECT_EQ(parsed.repo, c.repo_or_error);
    } else {
      try {
        parse_github_url(c.input);
        ADD_FAILURE() << "accepted";
      } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), c.repo_or_error);
      }
    }
  }
}

TEST(GitHubUrl, EncodesEachPathSegmentAndEveryQueryValue) {
  // The arguments are the API, raw and web bases, in that order; the web base carries its own
  // "/web" path.
  const auto e = Endpoints::for_bases("http://127.0.0.1:1", "http://127.0.0.1:2", "http://127.0.0.1:2/web");
  // Path segments are encoded one at a time, so "/" survives between them, but inside the ref
  // query value "/" becomes %2F.
  EXPECT_EQ(contents_url(e, "acme", "tools", "skills/a b/SKILL#1.md", "feature/x"),
            "http://127.0.0.1:1/repos/acme/tools/contents/skills/a%20b/SKILL%231.md?ref=feature%2Fx");
  // An empty path leaves no trailing slash before the query.
  EXPECT_EQ(contents_url(e, "acme", "tools", "", "main"), "http://127.0.0.1:1/repos/acme/tools/contents?ref=main");
  // In the tree URL the ref's slash stays in the path unencoded, and recursive=1 is always added.
  EXPECT_EQ(tree_url(e, "acme", "tools", "rel/1.0"),
            "http://127.0.0.1:1/repos/acme/tools/git/trees/rel/1.0?recursive=1");
  EXPECT_EQ(raw_url(e, "acme", "tools", "main", "a/b?.md"), "http://127.0.0.1:2/acme/tools/main/a/b%3F.md");
  EXPECT_EQ(web_blob_url(e, "acme", "tools", "main", "skills/x.md"),
            "http://127.0.0.1:2/web/acme/tools/blob/main/skills/x.md");
  // A slash inside the owner is encoded, so it cannot add an extra path segment.
  EXPECT_EQ(repo_url(e, "ac/me", "tools"), "http://127.0.0.1:1/repos/ac%2Fme/tools");
}

TEST(GitHubUrl, RefusesPathsAndRefsThatCouldLeaveTheRepository) {
  // Refused: empty, absolute, any "." or ".." segment, an empty segment from "//", and control
  // characters.
  for (const char* bad : {"", "/etc/passwd", "../x.md", "skills/../../x.md", "a//b.md", "a/./b.md", "a\nb.md", "a\x01"})
    EXPECT_TRUE(repo_path_problem(bad).has_value()) << bad;
  // Names that start with a dot and ".." inside a file name are allowed, since only whole segments
  // are checked.
  for (const char* good : {"SKILL.md", "skills/review/SKILL.md", ".claude/skills/x.md", "a..b.md"})
    EXPECT_FALSE(repo_path_problem(good).has_value()) << good;
  // Refs that are empty, start with "-", contain a ".." segment or contain a tab are refused.
  for (const char* bad : {"-main", "--upload-pack=x", "", "main/../x", "ma\tin"})
    EXPECT_TRUE(ref_problem(bad).has_value()) << bad;
  for (const char* good : {"main", "feature/x", "v1.2.3", "a-b"}) EXPECT_FALSE(ref_problem(good).has_value()) << good;
}

TEST(GitHubUrl, TrustsDownloadsOnlyFromGitHubsOwnHosts) {
  const auto real =
      Endpoints{std::string(kDefaultApiBase), std::string(kDefaultRawBase), std::string(kDefaultWebBase), false, {}};
  struct Case {
    const char* url;
    bool trusted;
  } cases[] = {
      {"https://raw.githubusercontent.com/acme/tools/main/SKILL.md", true},
      {"https://github.com/acme/tools/raw/main/SKILL.md", true},
      {"https://codeload.github.com/acme/tools/zip/main", true},
      {"https://objects.githubusercontent.com/x", true},
      {"https://RAW.githubusercontent.com/acme/tools/main/SKILL.md", true},
      {"http://raw.githubusercontent.com/acme/tools/main/SKILL.md", false},
      {"https://evil.raw.githubusercontent.com/x", false},
      {"https://raw.githubusercontent.com.evil.org/x", false},
      {"https://raw.githubusercontent.com:8443/x", false},
      {"https://raw.githubusercontent.com:443/x", false},
      {"https://user@raw.githubusercontent.com/x", false},
      {"https://140.82.112.3/x", false},
      {"https://[::1]/x", false},
      {"https://api.github.com/repos/acme/tools", false},
      {"ftp://github.com/x", false},
      {"not a url", false},
  };
  // Trust requires https, a host from a fixed set compared without regard to case, no port (not
  // even 443), no user part and no IP literal; the API host is not a download host.
  for (const auto& c : cases) EXPECT_EQ(is_trusted_download_url(real, c.url), c.trusted) << c.url;

  // With overrides, exactly the overridden origins are trusted, and nothing else.
  const auto fake = Endpoints::for_bases("http://127.0.0.1:5001", "http://127.0.0.1:5002", "http://127.0.0.1:5002/web");
  // With overridden bases, only the raw base's origin is trusted: a different port on the same
  // address fails, and so does the real raw host.
  EXPECT_TRUE(is_trusted_download_url(fake, "http://127.0.0.1:5002/acme/tools/main/SKILL.md"));
  EXPECT_FALSE(is_trusted_download_url(fake, "http://127.0.0.1:5003/acme/tools/main/SKILL.md"));
  EXPECT_FALSE(is_trusted_download_url(fake, "https://raw.githubusercontent.com/acme/tools/main/SKILL.md"));
}

}  // namespace
}  // namespace dm::github
