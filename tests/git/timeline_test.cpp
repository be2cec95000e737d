// The timeline, authors and branches over real repositories with scripted commits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git/timeline.h"
#include "repo_fixture.h"
#include "support/test_env.h"

// The cases name only the filter fields they set; the others stay empty on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace dm::git {
namespace {

namespace fs = std::filesystem;
using test::ScriptedCommit;
using test::ScriptedRepo;

std::vector<std::string> messages(const std::vector<CommitNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.message);
  return out;
}

std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no failure)";
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A history with conventional and plain subjects, a breaking change, a merge, tags, "|" in
// subjects, bodies and names, a multi-line body and bytes that are not UTF-8.
class GitTimeline : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    repo_ = std::make_unique<ScriptedRepo>(temp_.path() / "work" / "shop");
    repo_->commit({"feat(cart): add basket", "", "Ann | Lee", "ann@example.org", "2024-01-10T09:00:00+01:00"});
    repo_->commit({"Fix rounding | totals", "First line | with a pipe\n\nSecond paragraph\nthird line", "bob",
                   "bob@example.org", "2024-02-05T12:00:00+00:00"});
    repo_->git({"tag", "v1.0.0"});
    repo_->git({"checkout", "-q", "-b", "feature/x-1"});
    repo_->commit({"docs: explain checkout", "", "Alice", "alice@example.org", "2024-02-20T08:00:00+00:00"});
    repo_->git({"checkout", "-q", "main"});
    repo_->commit({"refactor!: drop v1 totals", "BREAKING CHANGE: totals moved", "bob", "bob@example.org",
                   "2024-03-01T10:00:00+00:00"});
    repo_->git({"merge", "-q", "--no-ff", "-m", "Merge branch feature/x-1", "feature/x-1"},
               {"GIT_AUTHOR_NAME=bob", "GIT_AUTHOR_EMAIL=bob@example.org"});
    // Raw bytes that are not UTF-8 in the subject and the author's name.
    repo_->commit_raw("Zo\xeb <zoe@example.org> 1710496800 +0000", "chore: caf\xe9 \xff bytes\n");
  }

  std::string path() const { return repo_->path().string(); }

  std::unique_ptr<ScriptedRepo> repo_;
};

// Git reads the user's own settings from the environment's home: a repository owned by another
// user is refused until the user's ~/.gitconfig marks it safe.
TEST_F(GitTimeline, ReadsTheUsersOwnGitSettings) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the repository another owner needs root";
  for (const auto& entry : fs::recursive_directory_iterator(repo_->path())) {
    ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(lchown(repo_->path().c_str(), 65534, 65534), 0);
  EXPECT_NE(error_of([&] { git_timeline_records(state(), path(), std::nullopt, std::nullopt); }), "(no failure)");

  write_text(home() / ".gitconfig", "[safe]\n\tdirectory = *\n");
  EXPECT_EQ(git_timeline_records(state(), path(), std::nullopt, std::nullopt).size(), 5u);  // the merge left out
  EXPECT_EQ(get_git_branches(state(), path()), (std::vector<std::string>{"feature/x-1", "main"}));
}

TEST_F(GitTimeline, ReadsEveryCommitWithItsFieldsInPlace) {
  const auto nodes = git_timeline_records(state(), path(), std::nullopt, std::nullopt);
  // Newest first (by commit order), the merge left out.
  ASSERT_EQ(messages(nodes),
            (std::vector<std::string>{"chore: caf\xEF\xBF\xBD \xEF\xBF\xBD bytes", "refactor!: drop v1 totals",
                                      "docs: explain checkout", "Fix rounding | totals", "feat(cart): add basket"}));
  const CommitNode& head = nodes[0];
  EXPECT_EQ(head.hash, repo_->head());
  EXPECT_TRUE(head.hash.starts_with(head.short_hash));
  EXPECT_EQ(head.author_name, "Zo\xEF\xBF\xBD");
  EXPECT_EQ(head.branch, "main");
  EXPECT_EQ(head.refs, std::vector<std::string>{"HEAD -> main"});
  EXPECT_EQ(head.commit_type, CommitType::Chore);

  const CommitNode& breaking = nodes[1];
  EXPECT_EQ(breaking.commit_type, CommitType::Refactor);
  EXPECT_TRUE(breaking.is_breaking);
  EXPECT_EQ(breaking.body, "BREAKING CHANGE: totals moved\n");
  EXPECT_EQ(breaking.date, "2024-03-01T10:00:00+00:00");

  EXPECT_EQ(nodes[2].refs, std::vector<std::string>{"feature/x-1"});
  EXPECT_EQ(nodes[2].branch, std::nullopt);

  const CommitNode& fix = nodes[3];
  EXPECT_EQ(fix.commit_type, CommitType::Fix);
  EXPECT_EQ(fix.body, "First line | with a pipe\n\nSecond paragraph\nthird line\n");
  EXPECT_EQ(fix.author_name, "bob");
  EXPECT_EQ(fix.author_email, "bob@example.org");
  EXPECT_EQ(fix.refs, std::vector<std::string>{"tag: v1.0.0"});

  const CommitNode& first = nodes[4];
  EXPECT_EQ(first.author_name, "Ann | Lee");
  EXPECT_EQ(first.author_email, "ann@example.org");
  EXPECT_EQ(first.date, "2024-01-10T09:00:00+01:00");
  EXPECT_EQ(first.scope, "cart");
  EXPECT_EQ(first.body, std::nullopt);
}

TEST_F(GitTimeline, FiltersAndLimits) {
  auto run = [&](TimelineFilter f, std::optional<uint64_t> limit = std::nullopt) {
    return messages(git_timeline_records(state(), path(), f, limit));
  };
  EXPECT_EQ(run({.commit_types = std::vector<CommitType>{CommitType::Fix}}),
            std::vector<std::string>{"Fix rounding | totals"});
  EXPECT_EQ(run({.commit_types = std::vector<CommitType>{}}).size(), 5u);
  EXPECT_EQ(run({.authors = std::vector<std::string>{"Ann | Lee"}}),
            std::vector<std::string>{"feat(cart): add basket"});
  EXPECT_EQ(run({.authors = std::vector<std::string>{"Alice", "Ann"}}).size(), 2u);
  // Values holding "--" are only ever part of one argument.
  EXPECT_TRUE(run({.authors = std::vector<std::string>{"x -- --all"}}).empty());
  EXPECT_EQ(run({.search = "ROUNDING"}), std::vector<std::string>{"Fix rounding | totals"});
  EXPECT_EQ(run({.date_from = "2024-02-01", .date_to = "2024-02-28 23:59:59"}),
            (std::vector<std::string>{"docs: explain checkout", "Fix rounding | totals"}));
  EXPECT_EQ(run({.date_from = "2024-03-01T09:00:00Z"}).size(), 2u);
  EXPECT_EQ(run({.branch = "v1.0.0"}), (std::vector<std::string>{"Fix rounding | totals", "feat(cart): add basket"}));
  EXPECT_EQ(run({.branch = "feature/x-1"}).front(), "docs: explain checkout");
  EXPECT_EQ(run({}, 2).size(), 2u);
  EXPECT_TRUE(run({}, 0).empty());
  EXPECT_EQ(run({}, 10000).size(), 5u);
  EXPECT_EQ(timeline_arguments(std::nullopt, 10000)[1], "-5000");
  EXPECT_EQ(timeline_arguments(std::nullopt, std::nullopt)[1], "-200");
  EXPECT_EQ(timeline_arguments(std::nullopt, 1ull << 31)[1], "-5000");
}

// Date filters take whatever git reads as a date: ISO dates with or without time and zone, and
// git's own forms. The history's commits are dated 2024-01-10, 02-05, 02-20, 03-01 10:00 UTC
// and 03-15, so relative forms (the clock is later) keep all or none.
TEST_F(GitTimeline, DateFiltersTakeWhatGitReads) {
  struct Case {
    TimelineFilter filter;
    size_t commits;
  };
  const std::vector<Case> cases{
      {{.date_from = "2024-02-01"}, 4},
      {{.date_from = "2024-02-21T00:00"}, 2},
      {{.date_from = "2024-03-01 09:30:00"}, 2},
      {{.date_from = "2024-03-01 12:30 +0200"}, 1},  // 10:30 UTC, after the commit of 10:00
      {{.date_from = "2024-03-01T11:30:00+02:00"}, 2},
      {{.date_from = "Jan 5 2024"}, 5},
      {{.date_from = "Feb 10 2024"}, 3},
      {{.date_to = "Jan 20 2024"}, 1},
      {{.date_from = "2 weeks ago"}, 0},
      {{.date_from = "yesterday"}, 0},
      {{.date_to = "2 weeks ago"}, 5},
      {{.date_from = "3.days.ago"}, 0},
  };
  for (const auto& c : cases) {
    const auto label = c.filter.date_from.value_or("") + " / " + c.filter.date_to.value_or("");
    std::vector<CommitNode> nodes;
    EXPECT_NO_THROW(nodes = git_timeline_records(state(), path(), c.filter, std::nullopt)) << label;
    EXPECT_EQ(nodes.size(), c.commits) << label;
  }
}

TEST_F(GitTimeline, RefusedValuesNeverReachGit) {
  const std::string long_name(257, 'a');
  struct Case {
    TimelineFilter filter;
    std::string error;
  };
  const std::vector<Case> cases{
      {{.authors = std::vector<std::string>{"ok", "-x"}}, "Rejected unsafe author filter: -x"},
      {{.authors = std::vector<std::string>{long_name}}, "Rejected unsafe author filter: " + long_name},
      {{.authors = std::vector<std::string>{""}}, "Rejected unsafe author filter: "},
      {{.authors = std::vector<std::string>{"a\nb"}}, "Rejected unsafe author filter: a\nb"},
      {{.authors = std::vector<std::string>{"a\xC2\x85"}}, "Rejected unsafe author filter: a\xC2\x85"},
      {{.search = "--output=/tmp/x"}, "Rejected unsafe search filter: --output=/tmp/x"},
      {{.date_from = "-1"}, "Rejected unsafe date filter: -1"},
      {{.date_from = "2024-01-01\t"}, "Rejected unsafe date filter: 2024-01-01\t"},
      {{.date_to = "\x7F"
                   "2024"},
       "Rejected unsafe date filter: \x7F"
       "2024"},
      // The first refused value stops the check: the date comes before the author.
      {{.date_from = "-x", .authors = std::vector<std::string>{"-y"}}, "Rejected unsafe date filter: -x"},
      // Unsafe values are refused before git is asked to read any date.
      {{.date_from = "x", .authors = std::vector<std::string>{"-y"}}, "Rejected unsafe author filter: -y"},
      // Text git finds no date in.
      {{.date_to = "next tuesday"}, "Unreadable date filter: next tuesday"},
      {{.date_from = "2024-01-01", .date_to = "garbage"}, "Unreadable date filter: garbage"},
      {{.date_from = "x"}, "Unreadable date filter: x"},
      {{.branch = "a..b"}, "Rejected unsafe branch name: a..b"},
      {{.branch = "-main"}, "Rejected unsafe branch name: -main"},
      {{.branch = ""}, "Rejected unsafe branch name: "},
      {{.branch = "my branch"}, "Rejected unsafe branch name: my branch"},
      {{.branch = "main;rm"}, "Rejected unsafe branch name: main;rm"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { git_timeline_records(state(), path(), c.filter, std::nullopt); }), c.error);
  }
  // Names made of the allowed characters pass the check.
  for (const char* branch : {"feature/x-1", "v1.0.0", "user@host_+1"}) {
    EXPECT_NO_THROW(timeline_arguments(TimelineFilter{.branch = branch}, std::nullopt)) << branch;
  }
  EXPECT_NO_THROW(
      timeline_arguments(TimelineFilter{.authors = std::vector<std::string>{"Ada Lovelace"}}, std::nullopt));
  // A branch that passes the check but does not exist is git's own failure.
  EXPECT_TRUE(error_of([&] {
                git_timeline_records(state(), path(), TimelineFilter{.branch = "nope"}, std::nullopt);
              }).starts_with("Git command failed: fatal: bad revision 'nope'"));
}

TEST_F(GitTimeline, FoldersThatAreNotRepositories) {
  const fs::path plain = temp_.path() / "plain";
  fs::create_directories(plain);
  const TimelineFilter bad{.authors = std::vector<std::string>{"-x"}};
  // No ".git": refused before the filter is looked at.
  EXPECT_EQ(error_of([&] { git_timeline_records(state(), plain.string(), bad, std::nullopt); }),
            "Not a git repository");
  EXPECT_EQ(error_of([&] { git_timeline_records(state(), (temp_.path() / "missing").string(), bad, std::nullopt); }),
            "Not a git repository");
  EXPECT_TRUE(error_of([&] {
                git_timeline_records(state(), std::string("/tmp\0x", 6), std::nullopt, std::nullopt);
              }).starts_with("path contains a NUL byte"));

  // The lists: no ".git" check; a plain folder gives nothing, a missing one the system's words.
  EXPECT_TRUE(get_git_authors(state(), plain.string()).empty());
  EXPECT_TRUE(get_git_branches(state(), plain.string()).empty());
  EXPECT_EQ(error_of([&] { get_git_authors(state(), (temp_.path() / "missing").string()); }),
            "Failed to run git: No such file or directory");
  write_text(temp_.path() / "file.txt", "x");
  EXPECT_EQ(error_of([&] { get_git_branches(state(), (temp_.path() / "file.txt").string()); }),
            "Failed to run git: Not a directory");

  // An empty repository: git's own text, and empty lists.
  ScriptedRepo empty(temp_.path() / "empty");
  EXPECT_EQ(error_of([&] { git_timeline_records(state(), empty.path().string(), std::nullopt, std::nullopt); }),
            "Git command failed: fatal: your current branch 'main' does not have any commits yet");
  EXPECT_TRUE(get_git_authors(state(), empty.path().string()).empty());
  EXPECT_TRUE(get_git_branches(state(), empty.path().string()).empty());
}

TEST_F(GitTimeline, AuthorsAndBranches) {
  ScriptedRepo names(temp_.path() / "names");
  for (const char* author : {"bob", "Alice", "bob"}) names.commit(ScriptedCommit{"x", "", author});
  EXPECT_EQ(get_git_authors(state(), names.path().string()), (std::vector<std::string>{"Alice", "bob"}));
  // The merge's author (bob) counts only through his own commits; names keep their "|".
  EXPECT_EQ(get_git_authors(state(), path()),
            (std::vector<std::string>{"Alice", "Ann | Lee", "Zo\xEF\xBF\xBD", "bob"}));
  EXPECT_EQ(get_git_branches(state(), path()), (std::vector<std::string>{"feature/x-1", "main"}));

  // A clone lists its remote-tracking branches after its local one, as git does.
  const fs::path clone = temp_.path() / "clone";
  repo_->git({"clone", "-q", path(), clone.string()});
  EXPECT_EQ(get_git_branches(state(), clone.string()),
            (std::vector<std::string>{"main", "origin/HEAD", "origin/feature/x-1", "origin/main"}));
}

TEST_F(GitTimeline, ShallowCloneAndOtherEncodings) {
  const fs::path shallow = temp_.path() / "shallow";
  repo_->git({"clone", "-q", "--depth", "2", "file://" + path(), shallow.string()});
  const auto nodes = git_timeline_records(state(), shallow.string(), std::nullopt, std::nullopt);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].branch, "main");
  EXPECT_EQ(nodes[1].refs, std::vector<std::string>{"grafted"});

  // A commit that declares Latin-1 comes back re-encoded, not replaced.
  ScriptedRepo latin(temp_.path() / "latin");
  latin.git({"config", "i18n.commitEncoding", "ISO-8859-1"});
  latin.commit(ScriptedCommit{"docs: caf\xe9", "", "Ren\xe9"});
  const auto latin_nodes = git_timeline_records(state(), latin.path().string(), std::nullopt, std::nullopt);
  ASSERT_EQ(latin_nodes.size(), 1u);
  EXPECT_EQ(latin_nodes[0].message, "docs: caf\xC3\xA9");
  EXPECT_EQ(latin_nodes[0].author_name, "Ren\xC3\xA9");
}

// Programs a repository's config (or the caller's environment) names are never run.
TEST_F(GitTimeline, RepositoryConfigAndEnvironmentRunNothing) {
  const fs::path marker = temp_.path() / "ran";
  const fs::path script = temp_.path() / "tool.sh";
  write_text(script, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\nexit 1\n");
  ::chmod(script.c_str(), 0755);
  for (const char* key : {"core.pager", "pager.log", "diff.external", "core.fsmonitor", "gpg.program", "core.hooksPath",
                          "core.sshCommand"}) {
    repo_->git({"config", key, script.string()});
  }
  repo_->git({"config", "log.showSignature", "true"});
  repo_->git({"config", "log.decorate", "false"});
  // A commit carrying a signature, which git would hand to gpg.program when showing signatures.
  repo_->commit_raw("Sig <sig@example.org> 1710000000 +0000", "feat: signed\n",
                    "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n -----END PGP SIGNATURE-----\n");

  // GIT_DIR and friends in the core's own environment point elsewhere and are not passed on.
  ScriptedRepo other(temp_.path() / "other");
  other.commit("other repository");
  test::ScopedEnv git_dir("GIT_DIR", (other.path() / ".git").c_str());
  test::ScopedEnv ext_diff("GIT_EXTERNAL_DIFF", script.c_str());
  test::ScopedEnv pager("GIT_PAGER", script.c_str());

  const auto nodes = git_timeline_records(state(), path(), std::nullopt, std::nullopt);
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes[0].message, "feat: signed");
  EXPECT_EQ(nodes[0].refs, std::vector<std::string>{"HEAD -> main"});
  EXPECT_FALSE(get_git_authors(state(), path()).empty());
  EXPECT_FALSE(get_git_branches(state(), path()).empty());
  EXPECT_FALSE(fs::exists(marker)) << "a configured program ran";
}

// The command writes git's output straight to text: it must be exactly the records' JSON, for
// bodies, tags, branches, breaking changes, replaced bytes, and with a type filter or a limit.
TEST_F(GitTimeline, TextWrittenFromGitMatchesTheRecordsJson) {
  repo_->git({"tag", "-a", "v2", "-m", "annotated"});
  repo_->commit({"feat(api)!: \"quoted\" \\ scope", "body with\ttab and \x01 control", "Ünïcode", "u@example.org",
                 "2024-04-01T00:00:00-05:30"});
  struct Case {
    std::optional<TimelineFilter> filter;
    std::optional<uint64_t> limit;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {std::nullopt, 2},
      {TimelineFilter{.commit_types = std::vector<CommitType>{CommitType::Feat, CommitType::Chore}}, std::nullopt},
      {TimelineFilter{.commit_types = std::vector<CommitType>{}}, std::nullopt},
      {TimelineFilter{.branch = "feature/x-1"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string from_records = dump_json(Json(git_timeline_records(state(), path(), c.filter, c.limit)));
    EXPECT_EQ(get_git_timeline(state(), path(), c.filter, c.limit).text, from_records);
  }
  const Outcome outcome = call("get_git_timeline", {{"projectPath", path()}});
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.text, dump_json(Json(git_timeline_records(state(), path(), std::nullopt, std::nullopt))));
}

// Through the dispatcher: argument decoding and the texts the interface receives.
TEST_F(GitTimeline, CommandsThroughTheTable) {
  const Json all = ok("get_git_timeline", {{"projectPath", path()}, {"filter", nullptr}, {"limit", nullptr}});
  ASSERT_EQ(all.size(), 5u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : all[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"hash", "short_hash", "message", "body", "author_name", "author_email",
                                            "date", "commit_type", "scope", "is_breaking", "branch", "refs"}));
  EXPECT_EQ(all[3]["commit_type"], "fix");
  EXPECT_EQ(ok("get_git_timeline", {{"projectPath", path()}, {"limit", 2147483648ull}}).size(), 5u);
  EXPECT_EQ(ok("get_git_timeline", {{"projectPath", path()}, {"filter", {{"commit_types", {"docs"}}}}}).size(), 1u);
  EXPECT_NE(err("get_git_timeline", {{"projectPath", path()}, {"filter", {{"commit_types", {"feature"}}}}})
                .find("unknown variant `feature`"),
            std::string::npos);
  EXPECT_NE(err("get_git_timeline", {{"projectPath", path()}, {"limit", -1}}).find("limit"), std::string::npos);
  EXPECT_EQ(ok("get_git_authors", {{"projectPath", path()}}).size(), 4u);
  EXPECT_EQ(ok("get_git_branches", {{"projectPath", path()}}), Json({"feature/x-1", "main"}));
  EXPECT_EQ(ok("suggest_version", {{"commits", all}, {"currentVersion", "0.0.0"}}), "1.0.0");
}

}  // namespace
}  // namespace dm::git
