// Readiness score: detection on real folders, scoring by the capability table, tiers and
// headlines. Each expected figure is worked out by hand from the scoring rules.
#include "health/readiness.h"

#include <gtest/gtest.h>

#include "health/health_fixture.h"
#include "support/test_env.h"
#include "util/files.h"

namespace dm::test {
namespace {

using health::CheckSeverity;
using health::ContextTool;

// Keeps the opportunities in the scorer's order, so one comparison checks which rules fire, their
// points and the order they are listed in.
std::vector<std::pair<std::string, uint32_t>> opportunity_list(const health::ReadinessScore& r) {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const auto& o : r.opportunities) out.emplace_back(o.rule_id, o.points);
  return out;
}

// Looks a capability up by id; a missing id records a non-fatal failure and yields 0, so the
// caller's own check still runs and the test goes on.
uint32_t earned(const health::ReadinessScore& r, std::string_view id) {
  for (const auto& c : r.capabilities)
    if (c.id == id) return c.earned;
  ADD_FAILURE() << "no capability " << id;
  return 0;
}

// Scores a folder as the readiness checks see it: signals are detected from disk first, then
// turned into a score.
health::ReadinessScore score_of(const fs::path& dir) {
  return health::score_project_readiness(health::detect_project_signals(dir));
}

// An empty folder has no context file and no tool, so every capability earns 0 and each rule that
// can fire on nothing offers its full points.
TEST(Readiness, EmptyFolderScoresZeroWithTheStarterOpportunities) {
  TempDir dir;
  const auto r = score_of(dir.path());
  EXPECT_EQ(r.score, 0u);
  EXPECT_EQ(r.tier_id, "getting_started");
  EXPECT_EQ(r.tier, "Getting Started");
  EXPECT_EQ(r.headline, "No AI setup detected yet — a few small files unlock big gains.");
  // Apprentice starts at 25, so a score of 0 is 25 points short of the next tier.
  EXPECT_EQ(r.points_to_next_tier, 25u);
  EXPECT_FALSE(r.primary_tool);
  // The list is not sorted by points (6 comes before 14), so it pins the order the scorer emits,
  // not a ranking.
  const std::vector<std::pair<std::string, uint32_t>> expected = {{"no-project-context", 28},
                                                                  {"add-tests", 6},
                                                                  {"add-reusable-skills", 14},
                                                                  {"add-automation", 12},
                                                                  {"add-lint-format", 5},
                                                                  {"add-specialized-agents", 12},
                                                                  {"add-mcp", 8}};
  EXPECT_EQ(opportunity_list(r), expected);
  ASSERT_EQ(r.capabilities.size(), 7u);
  // 11 is tests 6 plus lint 5; with the commit row (5) and the gitignore row (4) it becomes the 20
  // of the repository-shaped project.
  EXPECT_EQ(r.capabilities[1].detail, "0/11 applicable guardrails in place");  // no commits or gitignore row
}

TEST(Readiness, RepositoryShapedProjectScoresSixty) {
  TempDir dir;
  make_shop_project(dir.path());
  const auto s = health::detect_project_signals(dir.path());
  ASSERT_TRUE(s.commit_ratio);
  // 0.5 is under the 0.6 that earns full commit points, which is why conventional-commits later
  // appears as a +2 opportunity.
  EXPECT_FLOAT_EQ(*s.commit_ratio, 0.5f);
  EXPECT_EQ(s.skill_count, 2u);  // the two Cursor rules; .codex/skills is not counted
  EXPECT_EQ(s.context_tool_count, 3u);
  ASSERT_EQ(s.context_files.size(), 4u);
  // Four context files come from three tools, so the file count and the tool count differ; the
  // third file is legacy.mdc.
  EXPECT_EQ(s.context_files[2].path, ".cursor/rules/legacy.mdc");
  const std::vector<ContextTool> tools = {ContextTool::Claude, ContextTool::Cursor, ContextTool::Codex};
  EXPECT_EQ(s.tools_detected, tools);

  const auto r = health::score_project_readiness(s);
  // context 12+6+10, guardrails (6+5+3+4)/20 -> 18, skills 8, agents 0, automation 0, mcp 0, portability 6.
  EXPECT_EQ(earned(r, "context"), 28u);
  EXPECT_EQ(earned(r, "guardrails"), 18u);
  EXPECT_EQ(earned(r, "skills"), 8u);
  EXPECT_EQ(earned(r, "portability"), 6u);
  // 28 + 18 + 8 + 6 = 60, inside practitioner (50 to 69) and 10 short of advanced at 70.
  EXPECT_EQ(r.score, 60u);
  EXPECT_EQ(r.tier_id, "practitioner");
  EXPECT_EQ(r.points_to_next_tier, 10u);
  // Automation and agents both offer 12 and automation is listed first, yet the headline below
  // names agents, so the headline's pick among equal wins is not the first entry here.
  const std::vector<std::pair<std::string, uint32_t>> expected = {{"add-automation", 12},
                                                                  {"add-specialized-agents", 12},
                                                                  {"add-mcp", 8},
                                                                  {"add-reusable-skills", 6},
                                                                  {"conventional-commits", 2}};
  EXPECT_EQ(opportunity_list(r), expected);
  const std::vector<std::string> strengths = {"Context & Instructions", "Guardrails & Conventions",
                                              "Cross-tool Portability"};
  // Skills at 8 of 14 is not a strength, while guardrails at 18 of 20 is.
  EXPECT_EQ(r.strengths, strengths);
  EXPECT_EQ(r.headline, "Context & Instructions is solid — your biggest win is specialized agents (+12 pts).");
  EXPECT_EQ(r.primary_tool, ContextTool::Claude);
  // The last opportunity is conventional-commits: 0.5 earns 3 of its 5 points, and the explanation
  // names the 60% that earns all 5.
  EXPECT_EQ(r.opportunities.back().explanation,
            "50% of your recent commits follow the feat:/fix: pattern — 60% earns full points.");
}

// 399 characters miss the rich bonus (offered as thin-context +6), and the x's hold no structure
// keywords (+10 missing), so only the 12 for presence is earned out of 28.
TEST(Readiness, ThinContextFileEarnsTwelveAndTwoOpportunities) {
  TempDir dir;
  put(dir.path() / "CLAUDE.md", std::string(399, 'x') + "\n\n");
  const auto r = score_of(dir.path());
  EXPECT_EQ(earned(r, "context"), 12u);
  EXPECT_EQ(r.capabilities[0].detail, "context file present (399 chars)");
  bool thin = false, structure = false;
  for (const auto& o : r.opportunities) {
    // Each match overwrites its flag with the points check, so the test passes only if the listed
    // rule carries exactly these points.
    if (o.rule_id == "thin-context") thin = o.points == 6;
    if (o.rule_id == "context-structure") {
      structure = o.points == 10;
      EXPECT_EQ(o.explanation,
                "Your context file is missing: build/test commands (+4), architecture overview (+3), code "
                "conventions (+3).");
    }
  }
  EXPECT_TRUE(thin);
  EXPECT_TRUE(structure);
}

TEST(Readiness, SubstanceCountsUnicodeCharactersAndSkipsFrontmatter) {
  TempDir dir;
  // 400 letters "é" (two bytes each) between no-break spaces, after a frontmatter block.
  std::string body;
  for (int i = 0; i < 400; ++i) body += "\xC3\xA9\xC2\xA0";
  put(dir.path() / "CLAUDE.md", "---\ndescription: long frontmatter that does not count\n---\n" + body);
  const auto s = health::detect_project_signals(dir.path());
  ASSERT_EQ(s.context_files.size(), 1u);
  // 400 rather than 800 or 1600 shows that characters, not bytes, are counted, that the no-break
  // spaces count as whitespace, and that the frontmatter adds nothing.
  EXPECT_EQ(s.context_files[0].substance_chars, 400u);
}

// Frontmatter is cut by substring: leading blank lines are skipped, and the body follows the
// first "\n---" after the opening dashes, whatever else that line holds.
TEST(Readiness, FrontmatterIsCutAtTheNextDashesAfterANewLine) {
  // Worked cases: in "---x\nab" the cut at "\n---" leaves "x\nab", whose non-whitespace x, a, b
  // make 3; "----\nab" leaves "-\nab", also 3; in "a---b" no newline comes before the dashes, so
  // nothing is cut there. Without a closing fence the whole text counts: dashes 3 + "no" 2 +
  // "closing" 7 + "fence" 5 = 17.
  const struct {
    const char* text;
    uint32_t substance;
  } cases[] = {
      {"---\ntitle: words that do not count\n---\nabc", 3},
      {"\n\n---\ntitle: words that do not count\n---\nabc", 3},
      {"----\ntitle: words that do not count\n---\nabc", 3},
      {"---\ntitle: words that do not count\n---x\nab", 3},
      {"---\ntitle: words that do not count\n----\nab", 3},
      {"---\ntitle: a---b\n---\nabc", 3},
      {"---\nno closing fence", 17},
  };
  for (const auto& c : cases) {
    TempDir dir;
    put(dir.path() / "CLAUDE.md", c.text);
    const auto s = health::detect_project_signals(dir.path());
    ASSERT_EQ(s.context_files.size(), 1u);
    EXPECT_EQ(s.context_files[0].substance_chars, c.substance) << c.text;
  }
}

TEST(Readiness, KeywordsAreFoundAfterUnicodeLowerCasing) {
  TempDir dir;
  // "MAKE " spelt with the Kelvin sign, which lower-cases to "k" only under Unicode rules.
  put(dir.path() / "CLAUDE.md",
      "MA\xE2\x84\xAA"
      "E THE APP\nARCHITECTURE NOTES\n");
  const auto s = health::detect_project_signals(dir.path());
  ASSERT_EQ(s.context_files.size(), 1u);
  // Conventions stay false, since no word in the text speaks of code style.
  EXPECT_TRUE(s.context_files[0].has_build_test);
  EXPECT_TRUE(s.context_files[0].has_architecture);
  EXPECT_FALSE(s.context_files[0].has_conventions);
}

// The checks judge a file by its first 256 KiB. A character cut by that limit is left out
// rather than making the whole head unreadable as text.
TEST(Readiness, ContextFilesAreJudgedByTheirHead) {
  struct Case {
    std::string name;
    std::string inside;  // bytes just after the keywords
    std::string tail;    // what follows the padding, across the limit
    bool keywords;       // the head still reads as text
  };
  // The limit is the reader's own constant, so the padding below follows any change to it.
  const size_t limit = kMaxCarriedTextBytes;
  const std::vector<Case> cases = {
      {"a two-byte character cut by the limit", "", "\xC3\xA9 and more", true},
      {"a three-byte character cut by the limit", "", "\xE2\x84\xAA and more", true},
      {"invalid bytes inside the head", "\xFF\xFE", " and more", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string text = "Run the build. Architecture: modules.\n" + c.inside;
    // Padding to one byte under the limit puts the tail's first byte last in the head: for the
    // two-byte é one byte falls inside and one outside, for the three-byte sign one inside and two
    // outside.
    text.resize(limit - 1, 'x');
    text += c.tail;
    put(dir.path() / "CLAUDE.md", text);
    const auto s = health::detect_project_signals(dir.path());
    ASSERT_EQ(s.context_files.size(), 1u) << c.name;
    // The reported size is the whole file, not the head that was judged.
    EXPECT_EQ(s.context_files[0].size_bytes, text.size()) << c.name;
    EXPECT_EQ(s.context_files[0].has_build_test, c.keywords) << c.name;
    EXPECT_EQ(s.context_files[0].has_architecture, c.keywords) << c.name;
    // Every case is far past 50000 bytes, so each file is oversized.
    EXPECT_TRUE(s.has_oversized_context) << c.name;
  }
}

// A sparse 8 GiB context file: judging it reads its head, not gigabytes of zeros.
TEST(Readiness, HugeSparseContextFileIsJudgedWithoutReadingItWhole) {
  TempDir dir;
  const fs::path file = dir.path() / "CLAUDE.md";
  put(file, "Run the build. Architecture: modules. Style: naming.\n");
  // resize_file extends the file with zeros that take no disk space, so the size is 8 GiB while
  // the text is a single line.
  fs::resize_file(file, uint64_t{8} << 30);
  const auto r = score_of(dir.path());
  EXPECT_EQ(earned(r, "context"), 22u);  // 12 + 6 (rich) + structure capped at 4
  const auto s = health::detect_project_signals(dir.path());
  ASSERT_EQ(s.context_files.size(), 1u);
  EXPECT_EQ(s.context_files[0].size_bytes, uint64_t{8} << 30);
  // Keywords are found in the head even though the rest is gigabytes of zeros.
  EXPECT_TRUE(s.context_files[0].has_build_test);
}

TEST(Readiness, OversizedContextStartsAtFiftyThousandAndOneBytes) {
  // 50000 and 50001 bracket the threshold: the first is still normal, the second is oversized.
  for (const auto& [size, oversized] : std::vector<std::pair<size_t, bool>>{{50000, false}, {50001, true}}) {
    TempDir dir;
    std::string text = "Run the build. Architecture: modules. Style: naming.\n";
    text.resize(size, 'x');
    put(dir.path() / "CLAUDE.md", text);
    const auto r = score_of(dir.path());
    EXPECT_EQ(health::detect_project_signals(dir.path()).has_oversized_context, oversized) << size;
    // 12 + 6 (rich) + structure 10, capped at 4 when oversized.
    EXPECT_EQ(earned(r, "context"), oversized ? 22u : 28u) << size;
    const bool split =
        !r.opportunities.empty() && std::any_of(r.opportunities.begin(), r.opportunities.end(), [](const auto& o) {
          return o.rule_id == "split-oversized-instruction" && o.points == 6;
        });
    // The split-oversized-instruction rule offers its 6 points exactly when the file is oversized.
    EXPECT_EQ(split, oversized) << size;
  }
}

// Subjects alternate between a scoped feat and a scoped merge with "!", and both count as
// conventional; "Change things" does not.
TEST(Readiness, CommitRatioEarnsByTheShareOfConventionalSubjects) {
  struct Case {
    int conventional;
    uint32_t points;
  };
  // 2, 3, 6 and 0 of 10 subjects give ratios 0.2, 0.3, 0.6 and 0, which earn 1, 3, 5 and 0 of the
  // 5 commit points.
  for (const Case c : {Case{2, 1}, Case{3, 3}, Case{6, 5}, Case{0, 0}}) {
    TempDir dir;
    std::vector<std::string> subjects;
    for (int i = 0; i < 10; ++i)
      subjects.push_back(i < c.conventional ? (i % 2 ? "merge(main)!: sync" : "feat(ui): thing") : "Change things");
    make_repo(dir.path(), subjects);
    const auto s = health::detect_project_signals(dir.path());
    ASSERT_TRUE(s.commit_ratio) << c.conventional;
    const auto r = health::score_project_readiness(s);
    // tests 0/6, lint 0/5, commits c.points/5; no tool, so no gitignore row.
    const uint32_t e = c.points, d = 16;
    // Guardrails scale earned over applicable points to 20, rounding half up: 3 points give (60 +
    // 8) / 16 = 4, and 5 give (100 + 8) / 16 = 6.
    EXPECT_EQ(earned(r, "guardrails"), (e * 20 + d / 2) / d) << c.conventional;
  }
}

TEST(Readiness, RepositoryWithoutCommitsHasNoCommitRow) {
  TempDir dir;
  make_repo(dir.path(), {});
  // A repository without commits has no ratio at all, not a ratio of 0.
  EXPECT_FALSE(health::detect_project_signals(dir.path()).commit_ratio);
}

// 3 is the two mcpServers entries plus the one under servers in .cursor/mcp.json; the mcp array,
// the unparsable .vscode file and the refused deep file add nothing.
TEST(Readiness, McpServersAreCountedAcrossKeysAndFiles) {
  TempDir dir;
  put(dir.path() / ".cursor/mcp.json", R"({"mcpServers": {"db": {}, "gh": {}}, "servers": {"docs": {}}, "mcp": []})");
  put(dir.path() / ".vscode/mcp.json", "{ not json");
  // Nested far past any real settings file (reading it whole would copy it recursively): refused.
  put(dir.path() / ".mcp.json",
      R"({"deep":)" + std::string(50000, '[') + std::string(50000, ']') + R"(,"mcpServers":{"x":{}}})");
  const auto s = health::detect_project_signals(dir.path());
  EXPECT_EQ(s.mcp_server_count, 3u);
  // Three servers earn 6 of the 8 MCP points; the full-marks test below reaches 8 with six.
  EXPECT_EQ(earned(health::score_project_readiness(s), "mcp"), 6u);
}

// An unignored .env is flagged only once a context file makes the folder one that a tool uses.
TEST(Readiness, SecretsUnignoredOnlyWithATool) {
  TempDir dir;
  put(dir.path() / ".env", "KEY=1\n");
  put(dir.path() / ".gitignore", "node_modules/\n");
  EXPECT_FALSE(health::detect_project_signals(dir.path()).secrets_unignored);
  put(dir.path() / "CLAUDE.md", "# x\n");
  const auto r = score_of(dir.path());
  EXPECT_TRUE(health::detect_project_signals(dir.path()).secrets_unignored);
  bool leak = false;
  for (const auto& o : r.opportunities)
    if (o.rule_id == "secret-leak-risk") leak = o.points == 4 && o.severity == CheckSeverity::Critical;
  EXPECT_TRUE(leak);
}

TEST(Readiness, TierBoundaries) {
  struct Case {
    uint32_t score;
    std::string_view tier;
  };
  // Each pair tests both sides of a boundary; tiers begin at 25, 50, 70 and 85.
  for (const Case c : {Case{0, "getting_started"}, Case{24, "getting_started"}, Case{25, "apprentice"},
                       Case{49, "apprentice"}, Case{50, "practitioner"}, Case{69, "practitioner"}, Case{70, "advanced"},
                       Case{84, "advanced"}, Case{85, "elite"}, Case{100, "elite"}}) {
    EXPECT_EQ(health::readiness_tier(c.score).id, c.tier) << c.score;
  }
}

TEST(Readiness, FullMarksAreEliteWithNoOpportunities) {
  // Signals are set by hand to the top of each capability, so no detection from disk is involved.
  health::ProjectSignals s;
  health::ContextFileSignal f{"CLAUDE.md", 100, 500, true, true, true, ContextTool::Claude};
  health::ContextFileSignal g{"AGENTS.md", 100, 10, false, false, false, ContextTool::Codex};
  s.context_files = {f, g};
  s.tools_detected = {ContextTool::Claude, ContextTool::Codex};
  s.context_tool_count = 2;
  s.has_agents_md = true;
  s.skill_count = 10;
  s.agent_count = 5;
  s.mcp_server_count = 6;
  s.has_hooks = s.has_precommit = s.has_ci = s.has_tests = s.has_lint_format = s.gitignore_covers = true;
  // 0.6 is the ratio that earns full commit points.
  s.commit_ratio = 0.6f;
  const auto r = health::score_project_readiness(s);
  EXPECT_EQ(r.score, 100u);
  EXPECT_EQ(r.tier, "Elite");
  // With nothing left to earn, no opportunity is listed and the headline takes its elite form.
  EXPECT_TRUE(r.opportunities.empty());
  EXPECT_EQ(r.headline, "Elite setup — Context & Instructions leads, with little left to add.");
  EXPECT_EQ(r.points_to_next_tier, 0u);

  // One agent short of full marks: 97, still elite, and the win is agents (+3).
  s.agent_count = 4;
  const auto r2 = health::score_project_readiness(s);
  // 4 agents cost 3 points, and 97 stays above the elite floor of 85.
  EXPECT_EQ(r2.score, 97u);
  EXPECT_EQ(r2.headline, "Context & Instructions is solid — your biggest win is specialized agents (+3 pts).");
}

TEST(Readiness, NoStrengthsHeadlineNamesTheTierAndTheWin) {
  health::ProjectSignals s;
  s.skill_count = 1;  // 5 of 14: no strength
  const auto r = health::score_project_readiness(s);
  // skills 5, guardrails 0/11 -> 0: total 5. Biggest win: no-project-context (28).
  EXPECT_EQ(r.score, 5u);
  // With no strength, the headline names the tier and the largest opportunity instead.
  EXPECT_EQ(r.headline, "Getting Started setup. Start here: project context (+28 pts).");
}

}  // namespace
}  // namespace dm::test
