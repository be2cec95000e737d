// Project health checks: which rules fire for which folders (a table of fixture folders,
// the documented examples first), the texts that carry numbers, git-based rules on real
// repositories, and folders or repositories that try to make the checks hang or run programs.
#include "health/health_checks.h"
#include "health/readiness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "health/health_fixture.h"
#include "support/test_env.h"

namespace dm::test {
namespace {

// Runs every health rule on the folder and keeps only the ids, in the order the rules report them,
// so the tests below check the order as well as which rules fire.
std::vector<std::string> rule_ids(const fs::path& dir) {
  std::vector<std::string> ids;
  for (const auto& s : health::run_health_rules(dir)) ids.push_back(s.rule_id);
  return ids;
}

// Returns the first suggestion with that id, or nullptr. The pointer points into the caller's
// vector, so it is only good until that vector is reassigned.
const health::HealthSuggestion* find_rule(const std::vector<health::HealthSuggestion>& all, std::string_view id) {
  for (const auto& s : all)
    if (s.rule_id == id) return &s;
  return nullptr;
}

// One fixture row: the name is printed when the row fails, make fills a fresh empty folder, and
// expected is the exact ordered list of rule ids.
struct RuleCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  std::vector<std::string> expected;
};

// The rows show when rules stay quiet. With no .claude folder, the agent, skill, MCP and Copilot
// rules are silent. A folder holding only .cursorrules gets no no-project-context. The size limit
// is strict: 50000 bytes passes and 50001 fires.
TEST(HealthRules, FireInOrderForEachFixtureFolder) {
  const std::vector<RuleCase> cases = {
      {"empty folder", [](const fs::path&) {}, {"no-project-context", "no-claude-dir"}},
      {"only an empty .claude",
       [](const fs::path& r) { fs::create_directories(r / ".claude"); },
       {"no-project-context", "no-agents", "no-skills", "no-mcp-config", "no-copilot-instructions"}},
      {"one stray file counts as a skill",
       [](const fs::path& r) { put(r / ".claude/skills/notes.txt", "x"); },
       {"no-project-context", "no-agents", "cross-provider-gap-cursor", "no-mcp-config", "no-copilot-instructions"}},
      {".cursor folder suppresses the Cursor gap but not the context rule",
       [](const fs::path& r) {
         // A skill plus an empty .cursor folder is enough to silence the Cursor gap rule.
         put(r / ".claude/skills/a/SKILL.md", "x");
         fs::create_directories(r / ".cursor");
       },
       {"no-project-context", "no-agents", "no-mcp-config", "no-copilot-instructions"}},
      {".gitignore mentioning only .cursor satisfies the gitignore rule",
       [](const fs::path& r) {
         // Every rule is satisfied here, so nothing fires. A .gitignore that mentions only
         // .cursor/ is enough for the gitignore rule.
         put(r / "CLAUDE.md", "# x");
         put(r / ".claude/agents/a.md", "x");
         put(r / ".claude/skills/a/SKILL.md", "x");
         put(r / ".claude/mcp.json", "{}");
         put(r / ".gitignore", ".cursor/");
         put(r / ".github/copilot-instructions.md", "x");
         fs::create_directories(r / ".cursor");
       },
       {}},
      {".gitignore without AI folders",
       [](const fs::path& r) {
         put(r / "CLAUDE.md", "# x");
         put(r / ".claude/agents/a.md", "x");
         put(r / ".claude/skills/a/SKILL.md", "x");
         // A mcp.json at the root satisfies the MCP rule. There is no .cursor folder, so the gap
         // rule fires, and a .gitignore listing only node_modules fires no-gitignore-ai.
         put(r / "mcp.json", "{}");
         put(r / ".gitignore", "node_modules");
       },
       {"cross-provider-gap-cursor", "no-gitignore-ai", "no-copilot-instructions"}},
      {"mcp.json under .cursor or .vscode does not count",
       [](const fs::path& r) {
         put(r / ".github/copilot-instructions.md", "x");
         put(r / ".claude/agents/a.md", "x");
         put(r / ".claude/skills/s/SKILL.md", "x");
         put(r / ".cursor/mcp.json", "{}");
         put(r / ".vscode/mcp.json", "{}");
       },
       {"no-mcp-config"}},
      {".cursorrules of 50000 bytes is not oversized",
       [](const fs::path& r) { put(r / ".cursorrules", std::string(50000, 'x')); },
       {"no-claude-dir", "no-copilot-instructions"}},
      {".cursorrules of 50001 bytes is",
       [](const fs::path& r) { put(r / ".cursorrules", std::string(50001, 'x')); },
       {"no-claude-dir", "oversized-cursorrules", "no-copilot-instructions"}},
      {"repository shaped project",
       [](const fs::path& r) { make_shop_project(r); },
       {"no-claude-dir", "no-gitignore-ai", "no-copilot-instructions"}},
  };
  // Each row gets its own TempDir, so files from one row never reach the next.
  for (const auto& c : cases) {
    TempDir dir;
    c.make(dir.path());
    EXPECT_EQ(rule_ids(dir.path()), c.expected) << c.name;
  }
}

// A .claude folder or context file that is a link leading out is reported as the link, in the
// door's words, with no fix: the findings that would make the folder or file in its place stay
// quiet, since writing through the link is refused.
TEST(HealthRules, ALinkLeadingOutIsReportedInsteadOfAMissingFolder) {
  // The link targets live in a separate temporary folder, so each link really leads outside the
  // project folder.
  TempDir outside;
  put(outside.path() / "claude/skills/a/SKILL.md", "x");
  put(outside.path() / "CLAUDE.md", "# x");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // in the project -> below outside
    std::vector<std::string> expected;
  };
  // Each link finding takes the place of the rule for the thing it replaces. When both links are
  // present, the CLAUDE.md finding comes before the .claude one.
  const std::vector<Case> cases = {
      {".claude leads out", {{".claude", "claude"}}, {"link-outside-project:.claude", "no-project-context"}},
      {"CLAUDE.md leads out", {{"CLAUDE.md", "CLAUDE.md"}}, {"link-outside-project:CLAUDE.md", "no-claude-dir"}},
      {"both lead out",
       {{".claude", "claude"}, {"CLAUDE.md", "CLAUDE.md"}},
       {"link-outside-project:CLAUDE.md", "link-outside-project:.claude"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [link, target] : c.links) fs::create_symlink(outside.path() / target, dir.path() / link);
    // The rules are run a second time to get the full suggestions; rule_ids on the next line runs
    // its own pass.
    const auto all = health::run_health_rules(dir.path());
    EXPECT_EQ(rule_ids(dir.path()), c.expected) << c.name;
    for (const auto& s : all) {
      if (!s.rule_id.starts_with("link-outside-project:")) continue;
      EXPECT_FALSE(s.fix_available) << c.name;
      EXPECT_EQ(s.fix_tier, health::FixTier::Manual) << c.name;
      EXPECT_TRUE(s.title.ends_with(", outside the project")) << s.title;
    }
  }
  // The exact title shows the link path as given and its target in canonical form, so a temporary
  // folder reached through links still compares equal.
  TempDir dir;
  fs::create_symlink(outside.path() / "claude", dir.path() / ".claude");
  const auto all = health::run_health_rules(dir.path());
  ASSERT_NE(find_rule(all, "link-outside-project:.claude"), nullptr);
  EXPECT_EQ(find_rule(all, "link-outside-project:.claude")->title,
            (dir.path() / ".claude").string() + " is a link to " + fs::canonical(outside.path() / "claude").string() +
                ", outside the project");
}

TEST(HealthRules, TextsCarryTheirCounts) {
  TempDir dir;
  // A skill folder with SKILL.md and a loose b.md both count, which gives the "2 skills" in the
  // title below.
  put(dir.path() / ".claude/skills/a/SKILL.md", "x");
  put(dir.path() / ".claude/skills/b.md", "x");
  put(dir.path() / ".cursorrules", std::string(50001, 'x'));
  auto all = health::run_health_rules(dir.path());
  // A .cursorrules file is Cursor set-up, so the gap rule stays quiet.
  EXPECT_EQ(find_rule(all, "cross-provider-gap-cursor"), nullptr);
  // Without .cursorrules there is no Cursor set-up left, so the gap rule fires and its title can
  // be checked.
  fs::remove(dir.path() / ".cursorrules");
  all = health::run_health_rules(dir.path());
  ASSERT_NE(find_rule(all, "cross-provider-gap-cursor"), nullptr);
  EXPECT_EQ(find_rule(all, "cross-provider-gap-cursor")->title, "Claude has 2 skills, but no Cursor rules configured");

  put(dir.path() / ".cursorrules", std::string(50001, 'x'));
  all = health::run_health_rules(dir.path());
  // 50001 bytes is 48.8 KiB. The text says 48KB, so the size is cut down to whole KiB, not
  // rounded.
  EXPECT_EQ(find_rule(all, "oversized-cursorrules")->description,
            ".cursorrules is 48KB. Large rule files can slow down AI responses. Consider splitting into separate "
            ".cursor/rules/ files.");
  // The missing MCP config has no automatic fix, only four manual steps. In this folder no other
  // rule carries how-to steps.
  const auto* mcp = find_rule(all, "no-mcp-config");
  ASSERT_NE(mcp, nullptr);
  EXPECT_FALSE(mcp->fix_available);
  EXPECT_FALSE(mcp->fix_description);
  ASSERT_TRUE(mcp->how_to_fix);
  EXPECT_EQ(mcp->how_to_fix->steps.size(), 4u);
  for (const auto& s : all) {
    if (s.rule_id != "no-mcp-config") {
      EXPECT_FALSE(s.how_to_fix) << s.rule_id;
    }
  }
}

TEST(HealthRules, ConventionalCommitsNeedThreeSubjectsAndNoMatch) {
  struct Case {
    std::vector<std::string> subjects;
    bool fires;
  };
  // Since the last row stays quiet even though the first two subjects do not match, at least one
  // of "chore(a):" and "Feat: z" is taken as conventional.
  const std::vector<Case> cases = {
      {{"first", "second"}, false},
      {{"first", "second", "third"}, true},
      {{"first", "fix(core): x", "third", "fourth"}, false},
      // Only the last five subjects count: an old conventional one does not help.
      {{"feat: old", "a", "b", "c", "d", "e"}, true},
      // "feat!:" is not in the health check's pattern; "(" needs a scope.
      {{"feat!: x", "fix(): y", "chore(a):", "Feat: z"}, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // make_repo makes one empty commit per subject, oldest first, so the last entry is the newest
    // commit.
    make_repo(dir.path(), c.subjects);
    const auto ids = rule_ids(dir.path());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "no-conventional-commits"), c.fires ? 1 : 0) << c.subjects.size();
  }
}

// Each git setting that could start a program points at a script that creates the marker file. The
// script ends in cat, so used as a pager it still passes the text through. The marker must never
// appear.
TEST(HealthRules, RepositoryConfigCannotRunPrograms) {
  TempDir dir;
  const fs::path repo = dir.path() / "repo";
  make_repo(repo, {"one", "two", "three"});
  const fs::path marker = dir.path() / "ran";
  const fs::path script = dir.path() / "evil.sh";
  put(script, "#!/bin/sh\ntouch '" + marker.string() + "'\ncat\n");
  fs::permissions(script, fs::perms::owner_all);
  // A pager, a signature program, an fsmonitor hook and signature display all point at the script.
  git(repo, {"config", "core.pager", script.string()});
  git(repo, {"config", "gpg.program", script.string()});
  git(repo, {"config", "core.fsmonitor", script.string()});
  git(repo, {"config", "log.showSignature", "true"});
  git(repo, {"config", "pager.log", script.string()});
  const auto ids = rule_ids(repo);
  // The rule still fires, which shows the commit subjects were read even with these settings in
  // place.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "no-conventional-commits"), 1);
  // Project signal detection must not start any of the configured programs either.
  health::detect_project_signals(repo);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(HealthRules, MegabyteSubjectIsMatchedWithoutTrouble) {
  TempDir dir;
  // Each subject is 1 MiB of '(', which is far larger than a normal subject. make_repo passes
  // messages through a file for this reason.
  const std::string huge(1 << 20, '(');
  // The middle subject is conventional, with a scope that is a megabyte long. It must still be
  // found, and the run must finish.
  make_repo(dir.path(), {"fix(" + huge, "feat(" + huge + "):", huge});
  const auto ids = rule_ids(dir.path());
  // The second subject is conventional, so the rule stays quiet.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "no-conventional-commits"), 0);
}

TEST(HealthRules, FifoAndLinkLoopDoNotHang) {
  TempDir dir;
  // Opening a FIFO to read it blocks until a writer comes. Reaching the assertions shows that
  // neither file was opened for its text.
  ASSERT_EQ(::mkfifo((dir.path() / "CLAUDE.md").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir.path() / ".gitignore").c_str(), 0600), 0);
  fs::create_directories(dir.path() / ".claude/skills/a");
  // The link points back at .claude, so a walk that followed links would never end.
  fs::create_directory_symlink(dir.path() / ".claude", dir.path() / ".claude/skills/a/loop");
  // The FIFO exists, so it counts as a context file for rule 1; its text is never read.
  EXPECT_EQ(rule_ids(dir.path()), (std::vector<std::string>{"no-agents", "cross-provider-gap-cursor", "no-gitignore-ai",
                                                            "no-mcp-config", "no-copilot-instructions"}));
}

// This project fires three rules (see the fixture table), which matches 0 + 1 + 2 in the counts.
// project_path repeats the given text, not the folder path.
TEST(HealthRules, ReportCountsAndScore) {
  TempDir dir;
  make_shop_project(dir.path());
  const auto report = health::build_health_report(dir.path(), "given/text");
  EXPECT_EQ(report.project_path, "given/text");
  EXPECT_EQ(report.score, 60u);
  EXPECT_EQ(report.critical_count, 0u);
  EXPECT_EQ(report.warning_count, 1u);
  EXPECT_EQ(report.info_count, 2u);
}

// Git reads the user's own settings from the home it is given: a repository owned by another user
// gives its subjects only once that home's ~/.gitconfig marks it safe.
TEST(HealthRules, CommitSubjectsReadTheUsersOwnGitSettings) {
  // Changing the owner to another user with lchown needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "giving the repository another owner needs root";
  TempDir dir;
  const fs::path repo = dir.path() / "repo";
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  make_repo(repo, {"feat: one", "fix: two"});
  for (const auto& entry : fs::recursive_directory_iterator(repo))
    ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(lchown(repo.c_str(), 65534, 65534), 0);
  // The repository is owned by another user and is not marked safe, so the result is an empty
  // string, not an empty optional; an empty optional would print as "(none)".
  EXPECT_EQ(health::recent_commit_subjects(repo, 5, {.home = home}).value_or("(none)"), "");

  put(home / ".gitconfig", "[safe]\n\tdirectory = *\n");
  // Subjects come newest first, each ending in a newline. Only two come back even though five were
  // asked for, because the history holds two commits.
  EXPECT_EQ(health::recent_commit_subjects(repo, 5, {.home = home}).value_or("(none)"), "fix: two\nfeat: one\n");
}

class HealthCommands : public AppFixture {};

// preview_health_fix uses its own lowercase wording. The other commands share the "Path does not
// exist" text.
TEST_F(HealthCommands, BadProjectPathsGiveClearTexts) {
  put(temp_.path() / "file.txt", "x");
  const std::string missing = (temp_.path() / "missing").string();
  const std::string file = (temp_.path() / "file.txt").string();
  EXPECT_EQ(err("check_project_health", {{"projectPath", missing}}), "Path does not exist: " + missing);
  EXPECT_EQ(err("check_project_health", {{"projectPath", file}}), "Path is not a folder: " + file);
  EXPECT_EQ(err("check_project_health", {{"projectPath", "relative/dir"}}), "Path is not absolute: relative/dir");
  EXPECT_EQ(err("preview_health_fix", {{"projectPath", missing}, {"ruleId", "no-agents"}}),
            "project path does not exist: " + missing);
  for (const char* cmd : {"audit_project_context", "check_provider_compatibility", "simulate_rule_activation"})
    EXPECT_EQ(err(cmd, {{"projectPath", missing}}), "Path does not exist: " + missing) << cmd;
  // The read-only checks open a project folder through the door under the project-folder rule:
  // the file-system root (like a system folder, the home or the data folder) is refused in the
  // rule's words, and nothing in it is read.
  for (const char* cmd : {"check_project_health", "audit_project_context"})
    EXPECT_TRUE(err(cmd, {{"projectPath", "/"}}).starts_with("Refused to use / as a project folder: ")) << cmd;
  // The explicit length 8 keeps the embedded NUL in the string. The error shows that NUL as a
  // backslash followed by 0.
  EXPECT_EQ(err("check_project_health", {{"projectPath", std::string("/tmp/a\0b", 8)}}),
            "path contains a NUL byte: /tmp/a\\0b");
}

// An empty folder fires exactly two rules, one critical and one warning. The critical one comes
// first, with an automatic fix tier and all three providers.
TEST_F(HealthCommands, ReportSerialisesInFieldOrder) {
  const fs::path dir = temp_.path() / "p";
  fs::create_directories(dir);
  const Json r = ok("check_project_health", {{"projectPath", dir.string()}});
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"project_path", "score", "critical_count", "warning_count", "info_count",
                                            "suggestions"}));
  EXPECT_EQ(r["critical_count"], 1);
  EXPECT_EQ(r["warning_count"], 1);
  EXPECT_EQ(r["suggestions"][0]["severity"], "critical");
  EXPECT_EQ(r["suggestions"][0]["fix_tier"], "auto");
  EXPECT_EQ(r["suggestions"][0]["affected_providers"], Json::array({"claude", "cursor", "copilot"}));
}

}  // namespace
}  // namespace dm::test
