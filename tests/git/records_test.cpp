// Commit subjects classified, git log records read and the loose version reading, as tables.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "git/classify.h"
#include "git/log_records.h"
#include "git/version_suggestion.h"

namespace dm::git {
namespace {

// One row of the table: a subject, then the expected type, scope and breaking flag.
struct ClassifyCase {
  const char* subject;
  CommitType type;
  std::optional<std::string> scope;
  bool breaking;
};

TEST(GitClassify, SubjectsTable) {
  using T = CommitType;
  // Subjects with a well-formed "type(scope)!: text" header take type, scope and "!" from it. Any
  // other subject falls to keyword rules and gets no scope, even when it looks close, as
  // "fix!(ui)" and "Feat:" do. The keyword rows pin down which word wins. For example, "Breaking
  // change in API docs" is Docs with the breaking flag set.
  const std::vector<ClassifyCase> cases{
      {"feat(ui)!: new dialog", T::Feat, "ui", true},
      {"fix: crash", T::Fix, std::nullopt, false},
      {"breaking: drop old API", T::Breaking, std::nullopt, true},
      {"refactor!: split module", T::Refactor, std::nullopt, true},
      {"build(deps): bump libfoo", T::Build, "deps", false},
      {"ci: cache the toolchain", T::Ci, std::nullopt, false},
      {"docs(api|v2): a|b", T::Docs, "api|v2", false},
      {"perf(db)!:  faster", T::Perf, "db", true},
      {"feat: ", T::Feat, std::nullopt, false},  // the description is the blank
      // Not a header: the keyword rules decide, scope stays empty.
      {"Feat: x", T::Other, std::nullopt, false},
      {"feat:", T::Other, std::nullopt, false},
      {"fix(): empty scope", T::Fix, std::nullopt, false},
      {"fix!(ui): order", T::Fix, std::nullopt, false},
      {"featx: y", T::Other, std::nullopt, false},
      {"Add login page", T::Feat, std::nullopt, false},
      {"Implement caching", T::Feat, std::nullopt, false},
      {"Add tests for the parser", T::Feat, std::nullopt, false},
      {"Bugfix for the breaking path", T::Fix, std::nullopt, true},
      {"Patch release notes", T::Fix, std::nullopt, false},
      {"Merge hotfix", T::Other, std::nullopt, false},
      {"Restructure modules and docs", T::Refactor, std::nullopt, false},
      {"Breaking change in API docs", T::Docs, std::nullopt, true},
      {"README tweak", T::Docs, std::nullopt, false},
      {"Write more tests", T::Test, std::nullopt, false},
      {"Lint the sources", T::Style, std::nullopt, false},
      {"Optimize the loop", T::Perf, std::nullopt, false},
      {"Update deps", T::Chore, std::nullopt, false},
      {"Bump version", T::Chore, std::nullopt, false},
      {"chore things", T::Chore, std::nullopt, false},
      {"Prefix with a fix later", T::Other, std::nullopt, false},
      {"", T::Other, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Each failed expectation is labelled with its subject, so one run reports every wrong row.
    const Classification got = classify_subject(c.subject);
    EXPECT_EQ(got.type, c.type) << c.subject;
    EXPECT_EQ(got.scope, c.scope) << c.subject;
    EXPECT_EQ(got.is_breaking, c.breaking) << c.subject;
  }
}

// One record in the timeline format: eight NUL-ended fields.
std::string record(std::string hash, std::string subject, std::string body, std::string author,
                   std::string decoration = "") {
  // Fields in order: hash, seven-character short hash, subject, body, author, a fixed email, a
  // fixed date and the decoration. Each one ends with NUL. The tests join records with "\n".
  std::string out;
  for (const std::string& f : {hash, hash.substr(0, 7), subject, body, author, std::string("a@x.org"),
                               std::string("2024-01-02T03:04:05+01:00"), decoration}) {
    out += f;
    out += '\0';
  }
  return out;
}

const std::string kHashA(40, 'a');
const std::string kHashB = "0123456789abcdef0123456789abcdef01234567";

TEST(GitLogRecords, FieldsNeverMove) {
  // "|", blank lines and newlines inside fields must not split anything, since only NUL ends a
  // field.
  const std::string text = record(kHashA, "feat(x): pipes | in | subject", "body | with\n\nlines | here\n", "Ann | Lee",
                                  "HEAD -> main, origin/main, tag: 1.2.0") +
                           "\n" + record(kHashB, "Fix crash", "", "Bob") + "\n";
  const auto nodes = parse_log_records(text);
  ASSERT_EQ(nodes.size(), 2u);
  const CommitNode& a = nodes[0];
  EXPECT_EQ(a.hash, kHashA);
  EXPECT_EQ(a.short_hash, "aaaaaaa");
  EXPECT_EQ(a.message, "feat(x): pipes | in | subject");
  EXPECT_EQ(a.body, "body | with\n\nlines | here\n");
  EXPECT_EQ(a.author_name, "Ann | Lee");
  EXPECT_EQ(a.author_email, "a@x.org");
  EXPECT_EQ(a.date, "2024-01-02T03:04:05+01:00");
  EXPECT_EQ(a.commit_type, CommitType::Feat);
  EXPECT_EQ(a.scope, "x");
  // The branch comes from the "HEAD -> " entry. refs keeps every decoration entry exactly as
  // written, split at ", ".
  EXPECT_EQ(a.branch, "main");
  EXPECT_EQ(a.refs, (std::vector<std::string>{"HEAD -> main", "origin/main", "tag: 1.2.0"}));
  const CommitNode& b = nodes[1];
  // An empty body field reads as no body. With no decoration there is no branch and no refs.
  EXPECT_EQ(b.body, std::nullopt);
  EXPECT_EQ(b.branch, std::nullopt);
  EXPECT_TRUE(b.refs.empty());
  EXPECT_EQ(b.commit_type, CommitType::Fix);
}

TEST(GitLogRecords, DecorationsTable) {
  struct Case {
    const char* decoration;
    std::optional<std::string> branch;
    std::vector<std::string> refs;
  };
  // Only a "HEAD -> name" entry sets the branch, wherever it sits in the list. A bare "HEAD" does
  // not.
  const std::vector<Case> cases{
      {"", std::nullopt, {}},
      {"HEAD", std::nullopt, {"HEAD"}},
      {"HEAD, tag: v1", std::nullopt, {"HEAD", "tag: v1"}},
      {"tag: v1, HEAD -> dev", "dev", {"tag: v1", "HEAD -> dev"}},
      {"grafted, HEAD -> main", "main", {"grafted", "HEAD -> main"}},
  };
  for (const auto& c : cases) {
    CommitNode node;
    apply_decoration(c.decoration, node);
    EXPECT_EQ(node.branch, c.branch) << c.decoration;
    EXPECT_EQ(node.refs, c.refs) << c.decoration;
  }
}

TEST(GitLogRecords, DamagedOutput) {
  // Nothing, a record whose first field is no object name, and a cut-off last record.
  EXPECT_TRUE(parse_log_records("").empty());
  EXPECT_TRUE(parse_log_records("\n\n").empty());
  // cut is 40 hash bytes + NUL + 7 + NUL = 49 bytes plus one byte of subject, so it stops
  // mid-record and is dropped, like the record whose hash is not hex.
  const std::string bad = record("not-a-hash", "x", "", "y");
  const std::string good = record(kHashB, "docs: y", "", "z");
  const std::string cut = record(kHashA, "feat: w", "", "q").substr(0, 50);
  const auto nodes = parse_log_records(bad + "\n" + good + "\n" + cut);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].hash, kHashB);
  // A 64-digit object name (SHA-256 repositories) is read too.
  EXPECT_EQ(parse_log_records(record(std::string(64, 'f'), "x", "", "y")).size(), 1u);
}

// Only the type and the breaking flag are set, the two fields these cases vary.
CommitNode typed(CommitType type, bool breaking = false) {
  CommitNode n;
  n.commit_type = type;
  n.is_breaking = breaking;
  return n;
}

TEST(GitVersionSuggestion, Table) {
  using T = CommitType;
  const std::vector<CommitNode> none;
  const std::vector<CommitNode> fix{typed(T::Fix)};
  const std::vector<CommitNode> feat{typed(T::Feat)};
  const std::vector<CommitNode> breaking{typed(T::Fix, true)};
  const std::vector<CommitNode> breaking_type{typed(T::Breaking)};
  const std::vector<CommitNode> feat_and_breaking_fix{typed(T::Feat), typed(T::Fix, true)};
  struct Case {
    const char* current;
    const std::vector<CommitNode>& commits;
    const char* expected;
  };
  // Breaking beats feat, which beats fix, and no commits still bumps the patch. The rows show how
  // versions are read. Leading "v"s and "+" signs are accepted. A part that does not read as a
  // number, such as "x" or "3-beta", or that overflows 64 bits, is dropped, and the parts left
  // fill major, minor, patch. For example, "1.x.3" reads as 1.3 and gives 1.3.1. No readable part,
  // or four parts, gives 0.1.0, so the result is 0.1.1.
  const std::vector<Case> cases{
      {"v1.4.2", fix, "1.4.3"},
      {"v1.4.2", feat, "1.5.0"},
      {"v1.4.2", breaking, "2.0.0"},
      {"1.4.2", breaking_type, "2.0.0"},
      {"1.4.2", feat_and_breaking_fix, "2.0.0"},
      {"2", none, "2.0.1"},
      {"1.2", none, "1.2.1"},
      {"1.2.3-beta", none, "1.2.1"},
      {"1.x.3", none, "1.3.1"},
      {"1.2.3.4", none, "0.1.1"},
      {"", none, "0.1.1"},
      {"release", none, "0.1.1"},
      {"vv3.0.0", none, "3.0.1"},
      {"+1.+2.+3", none, "1.2.4"},
      {"0.0.0", fix, "0.0.1"},
      // Past 32 bits the parts keep counting.
      {"4294967295.4294967295.4294967295", fix, "4294967295.4294967295.4294967296"},
      {"4294967295.4294967295.4294967295", feat, "4294967295.4294967296.0"},
      {"4294967295.0.0", breaking, "4294967296.0.0"},
      {"9000000000000.1.2", fix, "9000000000000.1.3"},
      // At the 64-bit maximum the text still counts up; one digit more no longer reads as a number.
      {"18446744073709551615.0.0", breaking, "18446744073709551616.0.0"},
      {"1.18446744073709551616.5", none, "1.5.1"},
  };
  for (const auto& c : cases) {
    // Each failure is labelled with the current version of its row.
    EXPECT_EQ(suggest_version(c.commits, c.current), c.expected) << c.current;
  }
}

}  // namespace
}  // namespace dm::git
