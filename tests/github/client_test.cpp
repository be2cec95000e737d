// The GitHub client against a fake GitHub on loopback that serves a real git repository:
// headers and token rules, the listing with its fallbacks, and every fault path of a request.
#include <gtest/gtest.h>

#include <chrono>

#include "github/candidates.h"
#include "github/client.h"
#include "support/fake_github.h"
#include "support/test_env.h"
#include "util/errors.h"

namespace dm::github {
namespace {

using test::FakeGitHub;
using test::GitRepo;

// Returns an empty string when the header is missing, so a missing header and an empty one look
// the same here. Checks that must tell them apart use headers.count instead.
std::string header_of(const httplib::Headers& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// Uses the same exclusion and scoring pair as the candidate tests. In the fixture repository this
// keeps skills/lint.md and skills/review/SKILL.md, drops docs/guide.md as unscored and
// node_modules as excluded, which is why listings here have 2 entries.
AcceptanceTest candidates() { return {is_excluded_repo_path, score_skill_candidate}; }

class GitHubClientTest : public ::testing::Test {
 protected:
  // repo_ can use temp_.path() in its initializer because temp_ is declared first and members are
  // built in declaration order.
  GitHubClientTest() : repo_(temp_.path() / "repo") {
    repo_.write("skills/review/SKILL.md", "---\nname: review\n---\nReview the diff.\n");
    repo_.write("skills/lint.md", "# Lint\n");
    repo_.write("docs/guide.md", "# Guide\n");
    repo_.write("node_modules/pkg/SKILL.md", "nope\n");
    repo_.commit("first");
  }

  // Points all three endpoints at the fake. The token is captured by value, so std::nullopt and ""
  // exercise the two distinct no-token cases.
  Client client(FakeGitHub& fake, std::optional<std::string> token = std::nullopt, ClientOptions options = {}) {
    return Client(
        Endpoints::for_bases(fake.api_base(), fake.raw_base(), fake.web_base()), [token] { return token; },
        std::move(options));
  }

  // Every update check asks for "skills/lint.md" or an invalid path through this helper. All other
  // coordinate fields stay fixed, so one test can change git_ref alone.
  GitHubCoords coords(const std::string& path) { return {"acme", "tools", "main", path, "old", ""}; }

  // An unexpected success comes back as "(no error)", so EXPECT_EQ reports it as a text mismatch
  // rather than an uncaught exception.
  template <class F>
  std::string error_of(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  test::TempDir temp_;
  GitRepo repo_;
};

// The entries are expected in path order, and each carries the blob sha the fake computed from the
// real repository.
TEST_F(GitHubClientTest, ListsCandidatesWithTheExactHeadersAndTheTokenOnlyForApiAndRaw) {
  FakeGitHub fake(repo_);
  auto gh = client(fake, "tok-123");
  const auto listing = gh.list_repository_files("acme", "tools", candidates());
  EXPECT_EQ(listing.branch, "main");
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].path, "skills/lint.md");
  EXPECT_FLOAT_EQ(listing.entries[0].score, 0.6f);
  EXPECT_EQ(listing.entries[1].path, "skills/review/SKILL.md");
  EXPECT_EQ(listing.entries[1].sha, fake.sha_of("skills/review/SKILL.md"));
  EXPECT_EQ(gh.download_raw("acme", "tools", "main", "skills/lint.md"), "# Lint\n");

  // Every API request carries the v3 JSON Accept header, the fixed User-Agent and the bearer
  // token.
  for (const auto& seen : fake.api_seen()) {
    EXPECT_EQ(header_of(seen.headers, "Accept"), "application/vnd.github.v3+json");
    EXPECT_EQ(header_of(seen.headers, "User-Agent"), "Vellomar");
    EXPECT_EQ(header_of(seen.headers, "Authorization"), "Bearer tok-123");
  }
  const auto raw = fake.raw_seen();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(header_of(raw[0].headers, "Authorization"), "Bearer tok-123");
  // The raw request carries the token but no Accept header.
  EXPECT_FALSE(raw[0].headers.count("Accept"));

  // The upstream download is a URL the server handed back: it never carries the token.
  const auto upstream = gh.fetch_upstream(coords("skills/lint.md"));
  EXPECT_EQ(upstream.sha, fake.sha_of("skills/lint.md"));
  EXPECT_EQ(upstream.content, "# Lint\n");
  // The last raw request is the upstream download, because fetch_upstream follows the download_url
  // from the contents response.
  const auto last = fake.raw_seen().back();
  EXPECT_EQ(header_of(last.headers, "User-Agent"), "Vellomar");
  EXPECT_FALSE(last.headers.count("Authorization"));
}

TEST_F(GitHubClientTest, AnEmptyTokenSendsNoAuthorization) {
  FakeGitHub fake(repo_);
  // An empty token is treated like no token, so no "Bearer " header with an empty value is sent.
  auto gh = client(fake, "");
  gh.list_repository_files("acme", "tools", candidates());
  for (const auto& seen : fake.api_seen()) EXPECT_FALSE(seen.headers.count("Authorization"));
}

TEST_F(GitHubClientTest, APrivateRepositoryWithoutTokenIsNotFound) {
  // With private_token set, the fake answers 404 to requests without that token, so the listing
  // reports Not Found rather than an auth error.
  FakeGitHub fake(repo_, {.private_token = "secret"});
  EXPECT_EQ(error_of([&] { client(fake).list_repository_files("acme", "tools", candidates()); }),
            "repo metadata: HTTP 404 Not Found for acme/tools");
  EXPECT_EQ(client(fake, "secret").list_repository_files("acme", "tools", candidates()).entries.size(), 2u);
}

// The same status maps to different texts. The listing always reports "repo metadata: HTTP <code>
// <reason> for owner/repo". The update check maps 403 and 429 to "rate-limited", 404 to "upstream
// file not found" and anything else to "network: HTTP ...". Every case sends X-RateLimit-Remaining
// 0, yet 401 and 500 are not rate-limited, so the status alone decides.
TEST_F(GitHubClientTest, StatusFaultsOfTheListingAndOfAnUpdateCheck) {
  struct Case {
    int status;
    const char* listing_error;
    const char* check_error;
  } cases[] = {
      {401, "repo metadata: HTTP 401 Unauthorized for acme/tools", "network: HTTP 401 Unauthorized"},
      {403, "repo metadata: HTTP 403 Forbidden for acme/tools", "rate-limited"},
      {429, "repo metadata: HTTP 429 Too Many Requests for acme/tools", "rate-limited"},
      {404, "repo metadata: HTTP 404 Not Found for acme/tools", "upstream file not found"},
      {500, "repo metadata: HTTP 500 Internal Server Error for acme/tools", "network: HTTP 500 Internal Server Error"},
  };
  FakeGitHub fake(repo_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // In these tests an intercept that returns true answers the request itself, and one that
    // returns false leaves it to the fake's normal handling.
    fake.set_intercept([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_header("X-RateLimit-Remaining", "0");
      res.set_header("Retry-After", "60");
      res.set_content(R"({"message":"no"})", "application/json");
      return true;
    });
    EXPECT_EQ(error_of([&] { client(fake).list_repository_files("acme", "tools", candidates()); }), c.listing_error);
    EXPECT_EQ(error_of([&] { client(fake).fetch_upstream(coords("skills/lint.md")); }), c.check_error);
  }
}

// Faults on the tree request carry their own "git tree" prefix, so a failure can be told apart
// from a metadata failure.
TEST_F(GitHubClientTest, TheTreeFailsWithItsOwnTexts) {
  FakeGitHub fake(repo_);
  fake.set_intercept([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.find("/git/trees/") == std::string::npos) return false;
    res.status = 502;
    return true;
  });
  EXPECT_EQ(error_of([&] { client(fake).list_repository_files("acme", "tools", candidates()); }),
            "git tree: HTTP 502 Bad Gateway");
  fake.set_intercept([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.find("/git/trees/") == std::string::npos) return false;
    // A success status with a non-JSON body fails at parsing. Only the message prefix is checked
    // because the parser's own text follows it.
    res.set_content("<html>oops</html>", "text/html");
    return true;
  });
  EXPECT_EQ(error_of([&] {
              client(fake).list_repository_files("acme", "tools", candidates());
            }).rfind("git tree parse failed: ", 0),
            0u);
  // The default_branch from the server goes through the same ref check as caller-supplied refs, so
  // a branch starting with "-" stops the listing.
  fake.set_intercept([](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/repos/acme/tools") return false;
    res.set_content(R"({"default_branch":"--upload-pack=evil"})", "application/json");
    return true;
  });
  EXPECT_EQ(error_of([&] { client(fake).list_repository_files("acme", "tools", candidates()); }),
            "repo metadata: unusable default_branch: ref starts with \"-\"");
}

// A truncated tree triggers the per-folder contents walk only when it yielded no accepted file.
TEST_F(GitHubClientTest, ATruncatedTreeIsWalkedOnlyWhenItGaveNothing) {
  FakeGitHub fake(repo_);
  // Truncated, with one accepted file: used as it is, no directory is asked for.
  fake.set_intercept([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.find("/git/trees/") == std::string::npos) return false;
    res.set_content(R"({"tree":[{"path":"skills/lint.md","type":"blob","sha":"abc"}],"truncated":true})",
                    "application/json");
    return true;
  });
  auto listing = client(fake).list_repository_files("acme", "tools", candidates());
  ASSERT_EQ(listing.entries.size(), 1u);
  // The one accepted file was enough, so no /contents request was made.
  for (const auto& seen : fake.api_seen()) EXPECT_EQ(seen.path.find("/contents"), std::string::npos);

  // Truncated and empty: the contents walk finds the files; a directory listed twice, and an
  // entry with "..", are taken once and never followed.
  fake.set_intercept([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.find("/git/trees/") != std::string::npos) {
      res.set_content(R"({"tree":[],"truncated":true})", "application/json");
      return true;
    }
    if (req.path == "/repos/acme/tools/contents/docs") {
      res.set_content(
          R"([{"type":"dir","path":"skills"},{"type":"dir","path":"../escape"},{"type":"file","path":"docs/../SKILL.md"}])",
          "application/json");
      return true;
    }
    return false;
  });
  // Only requests made by the second listing are counted, because the first listing's requests are
  // already in api_seen.
  const size_t before = fake.api_seen().size();
  listing = client(fake).list_repository_files("acme", "tools", candidates());
  std::vector<std::string> paths;
  for (const auto& e : listing.entries) paths.push_back(e.path);
  std::sort(paths.begin(), paths.end());
  // Sorted because the test does not depend on walk order. The ".." file from docs is not among
  // the results.
  EXPECT_EQ(paths, (std::vector<std::string>{"skills/lint.md", "skills/review/SKILL.md"}));
  std::map<std::string, int> asked;
  const auto seen = fake.api_seen();
  for (size_t i = before; i < seen.size(); ++i) ++asked[seen[i].path];
  // skills appears both in the root listing and in docs, but is fetched once.
  EXPECT_EQ(asked["/repos/acme/tools/contents/skills"], 1);
  // Excluded folders are not descended into, so node_modules is never listed.
  EXPECT_EQ(asked.count("/repos/acme/tools/contents/node_modules"), 0u);
  for (const auto& [path, n] : asked) EXPECT_EQ(path.find("escape"), std::string::npos) << path;
}

TEST_F(GitHubClientTest, AWalkOfAnEndlessTreeStopsAtItsLimitsWithAClearText) {
  FakeGitHub fake(repo_);
  // Every folder holds twenty more, with long names, for ever.
  fake.set_intercept([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.find("/git/trees/") != std::string::npos) {
      res.set_content(R"({"tree":[],"truncated":true})", "application/json");
      return true;
    }
    const std::string prefix = "/repos/acme/tools/contents";
    if (req.path.rfind(prefix, 0) != 0) return false;
    std::string dir = req.path.substr(prefix.size());
    // The root request has nothing after the prefix. For a deeper request the leading "/" is
    // dropped and a "/" is appended, so children's paths nest under it.
    if (!dir.empty()) dir = dir.substr(1) + "/";
    Json items = Json::array();
    for (int i = 0; i < 20; ++i)
      items.push_back({{"type", "dir"}, {"path", dir + "folder-" + std::string(40, 'a' + i)}});
    res.set_content(items.dump(), "application/json");
    return true;
  });
  EXPECT_EQ(error_of([&] { client(fake).list_repository_files("acme", "tools", candidates()); }),
            "GitHub's tree of acme/tools was truncated and the folder walk stopped at its limit of 2000 folders; "
            "import from a sub-folder's URL instead");
  size_t asked = 0, longest = 0;
  for (const auto& seen : fake.api_seen()) {
    if (seen.path.find("/contents") == std::string::npos) continue;
    ++asked;
    longest = std::max(longest, seen.path.size());
  }
  EXPECT_LE(asked, 2000u);
  // Bounds request paths at 1200 characters, so nesting is cut off by a path length limit as well
  // as the folder count.
  EXPECT_LE(longest, 1200u);  // the path limit and the URL around it
}

TEST_F(GitHubClientTest, ATreeOfAHundredThousandEntriesIsListed) {
  FakeGitHub fake(repo_);
  std::string body = R"({"truncated":false,"tree":[)";
  for (int i = 0; i < 100000; ++i) {
    if (i) body += ',';
    // Paths spread over 100 pkg folders, each under skills/ with a .md name, so every entry scores
    // 0.6 and is accepted. The sha is the index in 40 hex digits.
    body += fmt::format(R"({{"path":"pkg{}/skills/s{}.md","type":"blob","sha":"{:040x}"}})", i % 100, i, i);
  }
  body += "]}";
  fake.set_intercept([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path.find("/git/trees/") == std::string::npos) return false;
    res.set_content(body, "application/json");
    return true;
  });
  // All 100000 entries come back, so the listing applies no entry cap at this size.
  EXPECT_EQ(client(fake).list_repository_files("acme", "tools", candidates()).entries.size(), 100000u);
}

TEST_F(GitHubClientTest, AStalledServerIsAbortedByTheClientsLimits) {
  FakeGitHub fake(repo_);
  fake.set_intercept([&](const httplib::Request&, httplib::Response& res) {
    // The response sends "{" and then stalls. The provider returns false once the sink is no
    // longer writable or the pause returns false, which ends the response.
    res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) sink.write("{", 1);
      // Sends nothing more until the client gives up or the server stops.
      return sink.is_writable() && fake.api_server().pause(std::chrono::milliseconds(200));
    });
    return true;
  });
  ClientOptions narrow;
  // With low_speed_time at one second, the stalled transfer is aborted as a network error instead
  // of hanging the test.
  narrow.low_speed_time = std::chrono::seconds(1);
  const auto message = error_of([&] { client(fake, std::nullopt, narrow).fetch_upstream(coords("skills/lint.md")); });
  EXPECT_EQ(message.rfind("network: ", 0), 0u) << message;

  // A cancelled client gives up at once, whatever the limits.
  ClientOptions cancelled;
  // The cancelled callback returns true at once, so the request fails with the fixed cancellation
  // text before any limit applies.
  cancelled.cancelled = [] { return true; };
  EXPECT_EQ(error_of([&] { client(fake, std::nullopt, cancelled).fetch_upstream(coords("skills/lint.md")); }),
            "network: request cancelled");
}

TEST_F(GitHubClientTest, ARedirectToAnotherHostIsFollowedWithoutTheToken) {
  FakeGitHub fake(repo_);
  // A second loopback server on its own port records what reaches it, and so acts as a host other
  // than the fake.
  test::LoopbackServer elsewhere([](httplib::Server& s, test::LoopbackServer& self) {
    s.Get(".*", [&self](const httplib::Request& req, httplib::Response& res) {
      self.record(req);
      res.set_content(R"({"default_branch":"main"})", "application/json");
    });
  });
  fake.set_intercept([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/repos/acme/tools") return false;
    res.status = 301;
    // localhost on another port does not match the fake's bases, so the redirect leaves the
    // configured host.
    res.set_header("Location", "http://localhost:" + std::to_string(elsewhere.port()) + "/repos/acme/renamed");
    return true;
  });
  client(fake, "tok-123").list_repository_files("acme", "tools", candidates());
  const auto seen = elsewhere.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/repos/acme/renamed");
  // The redirect is followed and the renamed path is requested, but the token is dropped.
  EXPECT_FALSE(seen[0].headers.count("Authorization"));
}

// Each case makes fetch_upstream fail at a different check, and the expected text says which check
// it was.
TEST_F(GitHubClientTest, DownloadsThatAreNotTheFileAreRefused) {
  FakeGitHub fake(repo_);
  struct Case {
    const char* name;
    std::function<bool(const httplib::Request&, httplib::Response&)> play;
    const char* check_error;
  } cases[] = {
      {"an untrusted download host",
       [&](const httplib::Request& req, httplib::Response& res) {
         if (req.path.find("/contents/") == std::string::npos) return false;
         // A download_url whose host is not one of the configured bases is rejected without being
         // fetched.
         res.set_content(R"({"sha":"new","download_url":"http://127.0.0.2:9/x"})", "application/json");
         return true;
       },
       "network: rejected untrusted download_url host: http://127.0.0.2:9/x"},
      {"an HTML error page with a success status",
       [&](const httplib::Request& req, httplib::Response& res) {
         // Requests starting with "/acme/tools/main/" are the raw download of the file, so these
         // cases leave the contents response intact.
         if (req.path.find("/acme/tools/main/") != 0) return false;
         res.set_content("<!doctype html><title>Unicorn!</title>", "text/html; charset=utf-8");
         return true;
       },
       "network: the server sent an HTML page instead of the file"},
      {"an error status on the download",
       [&](const httplib::Request& req, httplib::Response& res) {
         if (req.path.find("/acme/tools/main/") != 0) return false;
         res.status = 500;
         res.set_content("<html>500</html>", "text/html");
         return true;
       },
       "network: upstream download: HTTP 500 Internal Server Error"},
      {"a redirect on the download",
       [&](const httplib::Request& req, httplib::Response& res) {
         if (req.path.find("/acme/tools/main/") != 0) return false;
         res.status = 302;
         // A redirect on the download is not followed. It is reported as the status it came with.
         res.set_header("Location", fake.api_base() + "/x");
         return true;
       },
       "network: upstream download: HTTP 302 Found"},
      {"invalid UTF-8",
       [&](const httplib::Request& req, httplib::Response& res) {
         if (req.path.find("/acme/tools/main/") != 0) return false;
         res.set_content(std::string("a\xff\xfe"), "text/plain");
         return true;
       },
       "network: the file is not valid UTF-8"},
      {"no sha",
       [&](const httplib::Request& req, httplib::Response& res) {
         if (req.path.find("/contents/") == std::string::npos) return false;
         // A contents response without a sha fails before any download.
         res.set_content(R"({"download_url":"x"})", "application/json");
         return true;
       },
       "network: missing sha in response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.set_intercept(c.play);
    EXPECT_EQ(error_of([&] { client(fake).fetch_upstream(coords("skills/lint.md")); }), c.check_error);
  }
  // The import's raw download refuses the HTML page too.
  fake.set_intercept(cases[1].play);
  EXPECT_EQ(error_of([&] { client(fake).download_raw("acme", "tools", "main", "skills/lint.md"); }),
            "raw read failed: the server sent an HTML page instead of the file");
}

TEST_F(GitHubClientTest, CoordinatesThatCouldLeaveTheRepositoryAreNeverRequested) {
  FakeGitHub fake(repo_);
  auto gh = client(fake);
  // Each bad coordinate fails validation before any request is sent, which the empty seen lists at
  // the end confirm.
  GitHubCoords bad = coords("../../etc/passwd");
  EXPECT_EQ(error_of([&] { gh.fetch_upstream(bad); }), "network: invalid coordinates: path holds a \"..\" segment");
  bad = coords("skills/lint.md");
  bad.git_ref = "-main";
  EXPECT_EQ(error_of([&] { gh.fetch_upstream(bad); }), "network: invalid coordinates: ref starts with \"-\"");
  // download_raw reports the same ".." check under its own "raw fetch failed" prefix.
  EXPECT_EQ(error_of([&] { gh.download_raw("acme", "tools", "main", "a/../../b.md"); }),
            "raw fetch failed: path holds a \"..\" segment");
  EXPECT_TRUE(fake.api_seen().empty());
  EXPECT_TRUE(fake.raw_seen().empty());
}

}  // namespace
}  // namespace dm::github
