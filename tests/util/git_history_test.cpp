// Commit subjects read straight from a repository's files: for each fixture repository the
// reader either prints exactly what `git log --format=%s` prints or steps aside, and the
// readiness check gives git's answer either way.
#include "util/git_history.h"

#include <gtest/gtest.h>

#include <functional>

#include "health/health_fixture.h"
#include "health/readiness.h"
#include "support/test_env.h"
#include "util/utf8.h"

namespace dm::test {
namespace {

// git for making the fixtures, with a fixed committer date (seconds after a fixed day in 2023).
void git_on(const fs::path& repo, long date, std::vector<std::string> args) {
  // Author and committer dates are both pinned to 1700000000 plus `date` seconds in UTC, so the
  // order git log prints depends only on the dates passed in; date 1003, for example, gives
  // "1700001003 +0000".
  const std::string stamp = std::to_string(1700000000 + date) + " +0000";
  git(repo, std::move(args), {"GIT_COMMITTER_DATE=" + stamp, "GIT_AUTHOR_DATE=" + stamp});
}

void commit(const fs::path& repo, long date, const std::string& message) {
  // The message goes through a file with -F and --cleanup=verbatim so git keeps blank lines,
  // trailing spaces, CR bytes and an empty message exactly as given; --allow-empty lets each
  // commit change no files.
  put(repo / ".git" / "test-message", message);
  git_on(repo, date,
         {"commit", "-q", "--allow-empty", "--allow-empty-message", "--cleanup=verbatim", "-F",
          (repo / ".git" / "test-message").string()});
}

// The reference every reader is held to: the subjects of the newest `count` commits, one per line,
// as git itself prints them.
std::string git_subjects(const fs::path& repo, int count) {
  return run_git(repo, {"log", "--oneline", "-" + std::to_string(count), "--format=%s"}).out;
}

void linear(const fs::path& r) {
  git_on(r, 0, {"init", "-q", "-b", "main"});
  commit(r, 1000, "feat: one\n");
  // These messages exercise how a subject is picked out: leading blank lines, trailing spaces, a
  // first paragraph of two lines, an empty message, CRLF line ends and leading spaces.
  commit(r, 1001, "  \n\nfix: two  \nstill the subject\t\n\nThe body.\n");
  commit(r, 1002, "");
  commit(r, 1003, "windows line\r\nend\r\n\r\nbody\r\n");
  commit(r, 1004, "  leading spaces stay\n");
}

// Two branches whose commit dates interleave, a merge, and commits sharing a date.
void merged(const fs::path& r) {
  git_on(r, 0, {"init", "-q", "-b", "main"});
  commit(r, 100, "base");
  git_on(r, 0, {"checkout", "-q", "-b", "side"});
  commit(r, 200, "side 200");
  commit(r, 400, "side 400");
  commit(r, 400, "side 400 again");
  git_on(r, 0, {"checkout", "-q", "main"});
  commit(r, 300, "main 300");
  commit(r, 400, "main 400");
  // Dated before its own parent, so an order by date alone would differ from the order of the
  // commit graph.
  commit(r, 50, "main from a skewed clock");
  git_on(r, 600, {"merge", "-q", "--no-ff", "-m", "Merge side", "side"});
  commit(r, 700, "after the merge");
}

// read_directly says whether read_recent_subjects must answer itself (true) or return nullopt and
// leave the fixture to git.
struct Case {
  const char* name;
  std::function<void(const fs::path&)> make;
  bool read_directly;
};

TEST(GitHistory, ReadsWhatGitLogPrintsOrStepsAside) {
  const std::vector<Case> cases = {
      {"loose objects, padded and multi-line subjects", linear, true},
      {"packed objects and refs",
       [](const fs::path& r) {
         linear(r);
         git_on(r, 0, {"gc", "-q"});
       },
       true},
      {"merges with interleaved and equal dates", merged, true},
      {"merges, packed",
       [](const fs::path& r) {
         merged(r);
         git_on(r, 0, {"gc", "-q"});
       },
       true},
      {"detached HEAD",
       [](const fs::path& r) {
         linear(r);
         git_on(r, 0, {"checkout", "-q", "--detach", "HEAD~2"});
       },
       true},
      {"unborn branch",
       [](const fs::path& r) {
         git_on(r, 0, {"init", "-q", "-b", "main"});
       },
       false},
      {"commit in another encoding",
       [](const fs::path& r) {
         git_on(r, 0, {"init", "-q", "-b", "main"});
         git_on(r, 0, {"config", "i18n.commitEncoding", "ISO-8859-1"});
         commit(r, 1000, "caf\xe9\n");
       },
       false},
      {"replaced commit",
       [](const fs::path& r) {
         linear(r);
         git_on(r, 0, {"replace", "HEAD", "HEAD~1"});
       },
       false},
      {"damaged head object",
       [](const fs::path& r) {
         linear(r);
         // The first 40 characters are the commit's hex name; a loose object lives in a folder
         // named by its first two digits and a file named by the other 38, and write permission is
         // added because git leaves objects read-only.
         const std::string head = run_git(r, {"rev-parse", "HEAD"}).out.substr(0, 40);
         const fs::path object = r / ".git" / "objects" / head.substr(0, 2) / head.substr(2);
         fs::permissions(object, fs::perms::owner_write, fs::perm_options::add);
         put(object, "not a zlib stream");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path repo = dir.path() / "repo";
    fs::create_directories(repo);
    c.make(repo);
    // Ten is more than either fixture holds (five commits in linear, nine in merged), so asking
    // past the first commit is covered too.
    for (int count : {1, 3, 10}) {
      SCOPED_TRACE(count);
      const std::string expected = git_subjects(repo, count);
      const auto read = read_recent_subjects(repo, count);
      EXPECT_EQ(read.has_value(), c.read_directly);
      if (read) {
        EXPECT_EQ(*read, expected);
      }
      // The readiness check must give git's text whichever way the reader went, passed through
      // lossy_utf8 so the ISO-8859-1 byte of the encoding case compares as UTF-8.
      EXPECT_EQ(health::recent_commit_subjects(repo, count).value_or("(none)"), lossy_utf8(expected));
    }
  }
}

// A shallow clone and a linked worktree (whose .git is a file) are left to git.
TEST(GitHistory, ShallowClonesAndLinkedWorktreesAreLeftToGit) {
  TempDir dir;
  const fs::path origin = dir.path() / "origin";
  fs::create_directories(origin);
  linear(origin);
  const fs::path shallow = dir.path() / "shallow";
  git_on(dir.path(), 0, {"clone", "-q", "--depth", "2", "file://" + origin.string(), shallow.string()});
  const fs::path linked = dir.path() / "linked";
  // A linked worktree gets a .git file pointing back into origin's repository instead of a .git
  // folder.
  git_on(origin, 0, {"worktree", "add", "-q", "--detach", linked.string(), "HEAD~1"});
  for (const fs::path& repo : {shallow, linked}) {
    SCOPED_TRACE(repo.filename().string());
    EXPECT_FALSE(read_recent_subjects(repo, 10).has_value());
    const std::string expected = git_subjects(repo, 10);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(health::recent_commit_subjects(repo, 10).value_or("(none)"), expected);
  }
}

// A user setting that changes git's output sends the reader to git.
TEST(GitHistory, UserSettingsThatChangeTheOutputAreLeftToGit) {
  TempDir dir;
  const fs::path repo = dir.path() / "repo";
  const fs::path home = dir.path() / "home";
  fs::create_directories(repo);
  fs::create_directories(home);
  linear(repo);
  // The empty home first shows this repository is read directly, so the later nullopt comes only
  // from the planted setting.
  EXPECT_TRUE(read_recent_subjects(repo, 3, home).has_value());
  put(home / ".gitconfig", "[i18n]\n\tlogOutputEncoding = ISO-8859-1\n");
  EXPECT_FALSE(read_recent_subjects(repo, 3, home).has_value());
}

}  // namespace
}  // namespace dm::test
