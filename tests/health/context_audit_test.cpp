// Provider compatibility, rule activation and the context audit on fixture folders.
#include "health/context_audit.h"

#include <gtest/gtest.h>

#include "health/health_fixture.h"
#include "support/test_env.h"

namespace dm::test {
namespace {

using health::CheckSeverity;

// A fixed audit time keeps results independent of the wall clock; the tests that depend on file
// age pass UtcTime::now() instead.
const UtcTime kNow = *parse_rfc3339("2030-01-01T00:00:00+00:00");

// Ids are kept in report order, because several assertions index issues by position.
std::vector<std::string> issue_ids(const health::AiContextAudit& a) {
  std::vector<std::string> out;
  for (const auto& i : a.issues) out.push_back(i.id);
  return out;
}

// A lone CLAUDE.md still yields one row per provider in the fixed order claude, cursor, windsurf,
// copilot. Claude and copilot score partial credit, while cursor and windsurf have nothing.
TEST(ProviderCompatibility, OnlyClaudeMd) {
  TempDir dir;
  put(dir.path() / "CLAUDE.md", "# x\n");
  const auto rows = health::provider_compatibility(dir.path());
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> summary;
  for (const auto& r : rows) summary.push_back(fmt::format("{} {} {}", r.provider, r.status, r.score));
  EXPECT_EQ(summary, (std::vector<std::string>{"claude partial 50", "cursor missing 0", "windsurf missing 0",
                                               "copilot partial 33"}));
  const auto audit = health::context_audit(dir.path(), dir.path().string(), kNow);
  // Claude's provider issues lead the list: the skills directory first, then agent files. The
  // first recommendation's detail counts those two checks.
  EXPECT_EQ(audit.issues[0].id, "provider-claude-skills-directory");
  EXPECT_EQ(audit.issues[0].title, "Claude Code is missing Skills directory");
  EXPECT_EQ(audit.issues[1].id, "provider-claude-agent-files");
  EXPECT_EQ(audit.recommendations[0].title, "Finish Claude Code setup");
  EXPECT_EQ(audit.recommendations[0].detail,
            "2 unresolved setup check(s) keep this provider from loading context predictably.");
  // With context for one provider only, the cross-provider recommendation must not appear.
  for (const auto& r : audit.recommendations) EXPECT_NE(r.title, "Compile context across providers");
}

TEST(ProviderCompatibility, WellFormedRulesAreReady) {
  TempDir dir;
  const fs::path r = dir.path();
  put(r / ".cursor/rules/a.mdc", "---\nglobs: src/**\n---\n");
  put(r / ".windsurf/rules/a.md", "---\ntrigger: always_on\n---\n");
  // This file has no frontmatter and so no trigger; it leaves windsurf partial at 66 with its
  // third check failing, while the cursor rule with globs is enough for ready.
  put(r / ".windsurf/rules/b.md", "no trigger\n");
  const auto rows = health::provider_compatibility(r);
  EXPECT_EQ(rows[1].status, "ready");
  EXPECT_EQ(rows[2].status, "partial");
  EXPECT_EQ(rows[2].score, 66u);
  EXPECT_FALSE(rows[2].checks[2].ok);
}

// Each rule file yields one row, and rows come sorted by provider and then path. The row for
// bare.mdc, which has no frontmatter, is the only warning.
TEST(RuleActivation, CursorWindsurfClaudeAndCopilotRows) {
  TempDir dir;
  const fs::path r = dir.path();
  put(r / ".cursor/rules/always.mdc", "---\nalwaysApply: true\nglobs: [\"*.ts\"]\n---\nx");
  // Double quotes, single quotes and a trailing comma all parse to two globs, which the trigger
  // shows joined with ", ".
  put(r / ".cursor/rules/scoped.mdc", "---\nglobs: [\"src/**\", 'tests/**', ]\n---\nx");
  put(r / ".cursor/rules/described.mdc", "---\ndescription: \"When editing SQL\"\n---\nx");
  put(r / ".cursor/rules/bare.mdc", "Just text\n");
  put(r / ".windsurf/rules/w.md", "---\ntrigger: glob\nglobs: *.py\n---\n");
  // A SKILL.md nested deep is still found; the row's name is the folder that holds it ("nested").
  put(r / ".claude/skills/deep/nested/SKILL.md", "---\ndescription: Deploys things\n---\n");
  put(r / ".claude/agents/reviewer.md", "x");
  put(r / ".github/copilot-instructions.md", "x");
  const auto rows = health::rule_activation(r);
  std::vector<std::string> got;
  for (const auto& a : rows)
    got.push_back(fmt::format("{}|{}|{}|{}|{}|{}", a.provider, a.name, a.path, a.activation, a.trigger,
                              a.status == CheckSeverity::Info ? "info" : "warning"));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "claude|reviewer|.claude/agents/reviewer.md|manual_or_delegated|agent name or delegation|info",
                     "claude|nested|.claude/skills/deep/nested/SKILL.md|model_decision|Deploys things|info",
                     "copilot|copilot-instructions|.github/copilot-instructions.md|repo_context|Copilot Chat, coding, "
                     "and review in this repository|info",
                     "cursor|always|.cursor/rules/always.mdc|always|alwaysApply: true|info",
                     "cursor|bare|.cursor/rules/bare.mdc|manual_or_unknown|manual|warning",
                     "cursor|described|.cursor/rules/described.mdc|model_decision|When editing SQL|info",
                     "cursor|scoped|.cursor/rules/scoped.mdc|matching_files|src/**, tests/**|info",
                     "windsurf|w|.windsurf/rules/w.md|glob|glob|info",
                 }));
  // rows[6] is the scoped cursor row in the sorted order above.
  EXPECT_EQ(rows[6].globs, (std::vector<std::string>{"src/**", "tests/**"}));
  const auto audit = health::context_audit(r, r.string(), kNow);
  const auto ids = issue_ids(audit);
  // The issue id joins the provider with the path, dropping the leading dot and turning "/" and
  // "." into "-": ".cursor/rules/bare.mdc" becomes "cursor-rules-bare-mdc".
  EXPECT_NE(std::find(ids.begin(), ids.end(), "activation-cursor-cursor-rules-bare-mdc"), ids.end());
}

// A field is read from the block between a first line "---" and the next line that is exactly
// "---": dashes inside a value are text, and fences with more dashes or trailing text are none.
TEST(RuleActivation, FrontmatterEndsAtAFenceLine) {
  // A closing fence of "---x" or "----", a blank line before the opening fence, or no closing
  // fence at all means the file has no frontmatter, so it reads as manual_or_unknown. CRLF fences
  // are accepted.
  const struct {
    const char* text;
    const char* activation;
  } cases[] = {
      {"---\nalwaysApply: true\n---\nx", "always"},
      {"---\ndescription: a---b\nalwaysApply: true\n---\nx", "always"},
      {"---\ndescription: split\n  ---lines\nalwaysApply: true\n---\nx", "always"},
      {"---\r\nalwaysApply: true\r\n---\r\nx", "always"},
      {"---\ndescription: a---b\n---\nx", "model_decision"},
      {"---\nalwaysApply: true\n---x\nx", "manual_or_unknown"},
      {"---\nalwaysApply: true\n----\nx", "manual_or_unknown"},
      {"----\nalwaysApply: true\n---\nx", "manual_or_unknown"},
      {"\n---\nalwaysApply: true\n---\nx", "manual_or_unknown"},
      {"---\nalwaysApply: true\n", "manual_or_unknown"},
  };
  for (const auto& c : cases) {
    // A fresh folder per case, so exactly one rule row is expected.
    TempDir dir;
    put(dir.path() / ".cursor/rules/r.mdc", c.text);
    const auto rows = health::rule_activation(dir.path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].activation, c.activation) << c.text;
  }
}

TEST(RuleActivation, LinkedFolderLoopIsNotFollowed) {
  TempDir dir;
  const fs::path r = dir.path();
  put(r / ".claude/skills/a/SKILL.md", "x");
  // One link points back at the skills folder and one at the project root. The walk must end and
  // list the single real skill only once.
  fs::create_directory_symlink(r / ".claude/skills", r / ".claude/skills/a/loop");
  fs::create_directory_symlink(r, r / ".claude/skills/up");
  const auto rows = health::rule_activation(r);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, ".claude/skills/a/SKILL.md");
}

// The two files differ only in letter case, spaces around lines, extra blank lines, CRLF endings
// and their "---" lines, yet they count as duplicates. The issue lists both paths and belongs to
// no single provider.
TEST(ContextAudit, DuplicatesIgnoreCaseBlanksAndRules) {
  TempDir dir;
  const fs::path r = dir.path();
  put(r / "CLAUDE.md", "# Shop\n\nRun the tests.\n---\n");
  put(r / "AGENTS.md", "  # SHOP  \r\n\r\n\r\nrun the TESTS.\n--- divider\n");
  const auto a = health::context_audit(r, r.string(), kNow);
  const auto ids = issue_ids(a);
  ASSERT_NE(std::find(ids.begin(), ids.end(), "duplicate-claude-md"), ids.end());
  const auto& dup =
      *std::find_if(a.issues.begin(), a.issues.end(), [](auto& i) { return i.id == "duplicate-claude-md"; });
  EXPECT_EQ(dup.path, "CLAUDE.md, AGENTS.md");
  EXPECT_FALSE(dup.provider);
  // AGENTS.md is collected for codex and for opencode: three files, three providers.
  EXPECT_EQ(a.summary.artifact_count, 3u);
  for (const auto& rec : a.recommendations) EXPECT_NE(rec.title, "Compile context across providers");
}

// The one file gives two artifacts, but a file is not reported as a duplicate of itself.
TEST(ContextAudit, AgentsMdAloneIsNoDuplicate) {
  TempDir dir;
  put(dir.path() / "AGENTS.md", "Same text for two tools.\n");
  const auto a = health::context_audit(dir.path(), dir.path().string(), kNow);
  EXPECT_EQ(a.artifacts.size(), 2u);
  for (const auto& i : a.issues) EXPECT_FALSE(i.id.starts_with("duplicate-")) << i.id;
}

// 60000 bytes is not oversized while 60001 is, and just under 120 days is not stale while 121 days
// is. Three directives ("must", "Never", "Always") flag the windsurf file; a single "must" does
// not.
TEST(ContextAudit, RiskFlagsAtTheirEdges) {
  TempDir dir;
  const fs::path r = dir.path();
  put(r / "CLAUDE.md", std::string(60000, 'x'));
  put(r / "GEMINI.md", std::string(60001, 'x'));
  put(r / ".windsurf/rules.md", "You must test. Never push. Always lint.");
  put(r / "CONVENTIONS.md", "you must do it.");
  const UtcTime now = UtcTime::now();
  // The five-second margin covers the time between shifting the mtime and running the audit.
  shift_mtime(r / "CLAUDE.md", -120L * 24 * 3600 + 5);  // a little under 120 days
  shift_mtime(r / "GEMINI.md", -121L * 24 * 3600);
  const auto a = health::context_audit(r, r.string(), now);
  std::map<std::string, std::vector<std::string>> flags;
  for (const auto& art : a.artifacts) flags[art.path] = art.risk_flags;
  EXPECT_EQ(flags["CLAUDE.md"], std::vector<std::string>{});
  EXPECT_EQ(flags["GEMINI.md"], (std::vector<std::string>{"oversized", "stale"}));
  EXPECT_EQ(flags[".windsurf/rules.md"], std::vector<std::string>{"strong_directives"});
  EXPECT_EQ(flags["CONVENTIONS.md"], std::vector<std::string>{});
  for (const auto& art : a.artifacts) {
    if (art.path == ".windsurf/rules.md") {
      EXPECT_EQ(art.provider, "windsurf");
    }
  }
  const auto ids = issue_ids(a);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "oversized-gemini-md"), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "oversized-claude-md"), ids.end());
  // The stale-context recommendation comes last and names only the stale file.
  EXPECT_EQ(a.recommendations.back().title, "Review stale context");
  EXPECT_EQ(a.recommendations.back().related_paths, std::vector<std::string>{"GEMINI.md"});
}

// Invalid UTF-8 and a FIFO are both skipped. A FIFO opened for reading would block until a writer
// appears, so the audit must not open it.
TEST(ContextAudit, UnreadableFilesAreSkipped) {
  TempDir dir;
  const fs::path r = dir.path();
  put(r / "CLAUDE.md", "bad \xFF\xFE bytes");
  ASSERT_EQ(::mkfifo((r / "AGENTS.md").c_str(), 0600), 0);
  put(r / "GEMINI.md", "fine");
  const auto a = health::context_audit(r, r.string(), kNow);
  ASSERT_EQ(a.artifacts.size(), 1u);
  EXPECT_EQ(a.artifacts[0].path, "GEMINI.md");
  EXPECT_TRUE(a.artifacts[0].modified_at);
}

TEST(ContextAudit, FiftyMegabyteContextFileIsReadAndFlagged) {
  TempDir dir;
  // 50u << 20 is 52,428,800 bytes, with a newline at every 81st byte, so each line holds 80 x's.
  std::string big(50u << 20, 'x');
  for (size_t i = 80; i < big.size(); i += 81) big[i] = '\n';
  put(dir.path() / "CLAUDE.md", big);
  const auto a = health::context_audit(dir.path(), dir.path().string(), UtcTime::now());
  ASSERT_EQ(a.artifacts.size(), 1u);
  EXPECT_EQ(a.artifacts[0].risk_flags, std::vector<std::string>{"oversized"});
  EXPECT_EQ(a.readiness.capabilities[0].earned, 18u);  // 12 + 6, no structure keywords
  // No structure points to withhold: the split is still offered, worth 0 points.
  const auto& opps = a.readiness.opportunities;
  EXPECT_TRUE(std::any_of(opps.begin(), opps.end(),
                          [](const auto& o) { return o.rule_id == "split-oversized-instruction" && o.points == 0; }));
}

class ContextAuditCommand : public AppFixture {};

// The JSON keeps insertion order, so the field order of the command's answer is part of what this
// test checks.
TEST_F(ContextAuditCommand, CarriesTheReadinessFieldsInOrder) {
  const fs::path dir = temp_.path() / "shop";
  make_shop_project(dir);
  const Json a = ok("audit_project_context", {{"projectPath", dir.string()}});
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"project_path", "project_name", "score", "grade", "generated_at", "summary",
                                      "providers", "artifacts", "issues", "recommendations", "tier_id", "headline",
                                      "points_to_next_tier", "tools_detected", "capabilities", "opportunities"}));
  EXPECT_EQ(a["project_name"], "shop");
  // The shop fixture project scores 60 and grades as Practitioner, with four providers;
  // compatibility returns four rows and activation two.
  EXPECT_EQ(a["score"], 60);
  EXPECT_EQ(a["grade"], "Practitioner");
  EXPECT_EQ(a["summary"]["provider_count"], 4);
  EXPECT_EQ(ok("check_provider_compatibility", {{"projectPath", dir.string()}}).size(), 4u);
  EXPECT_EQ(ok("simulate_rule_activation", {{"projectPath", dir.string()}}).size(), 2u);
}

}  // namespace
}  // namespace dm::test
