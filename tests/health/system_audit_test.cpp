/*
 * Checks the system audit in three layers. read_global_setup_files turns a home folder into counts
 * of hooks, MCP servers and standards files. provider_rows merges scan results into one row per
 * provider. build_system_audit turns both into six dimension scores, a grade, per-provider
 * readiness and a top strength and gap. The score tests feed hand-made rows and counts to
 * build_system_audit; the file tests write real settings, links, FIFOs and sparse files under a
 * temporary home; the command tests run audit_system_setup on a filled, empty or absent home. The
 * dimension maxima shown below are 25, 20, 15, 15, 15 and 10, which add to 100.
 */
#include "health/system_audit.h"

#include <gtest/gtest.h>

#include "projects/project_fixture.h"
#include "support/test_env.h"
#include "util/time.h"

namespace dm::health {
namespace {

using test::make_fifo;
using test::write_file;

// Builds a provider row whose name is its id; the total t is set apart from the kind counts, so a
// test can give a provider artifacts without any skills or agents.
SystemAuditProvider row(std::string id, uint64_t t, uint64_t s = 0, uint64_t a = 0, uint64_t r = 0) {
  SystemAuditProvider p;
  p.provider_id = id;
  p.provider_name = id;
  p.artifact_count = t;
  p.skill_count = s;
  p.agent_count = a;
  p.rule_count = r;
  return p;
}

// Throws rather than failing, so a missing dimension ends the test with its id in the message.
const SystemAuditDimension& dim(const SystemAudit& audit, std::string_view id) {
  for (const auto& d : audit.dimensions)
    if (d.id == id) return d;
  throw std::runtime_error("no dimension " + std::string(id));
}

// With nothing installed every dimension is 0; among these ties the strength is the first
// dimension and the gap the last.
TEST(SystemAuditScore, NothingInstalledScoresZero) {
  const SystemAudit audit = build_system_audit({}, GlobalSetupFiles{}, "2026-12-14T10:00:00+00:00");
  EXPECT_EQ(audit.score, 0u);
  EXPECT_EQ(audit.grade, "Getting Started");
  EXPECT_EQ(audit.user_label, "Your setup");
  ASSERT_EQ(audit.dimensions.size(), 6u);
  for (const auto& d : audit.dimensions) EXPECT_EQ(d.score, 0u) << d.id;
  EXPECT_EQ(audit.top_strength, "Skills depth");
  EXPECT_EQ(audit.top_gap, "Multi-provider craft");
  EXPECT_EQ(dim(audit, "hooks").detail, "No hooks or allowedTools configured");
  EXPECT_EQ(dim(audit, "standards").detail, "No global standards files found");

  // Converting to Json lets the test pin the order of the top-level keys, not only their presence.
  const Json j = audit;
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"generated_at", "user_label", "score", "grade", "dimensions", "providers",
                                            "aggregate", "top_strength", "top_gap"}));
  // Providers serialise to an empty array, not null, when there are no rows.
  EXPECT_EQ(j["providers"], Json::array());
}

TEST(SystemAuditScore, GradeBoundaries) {
  // Grades begin at 30, 55, 75 and 90, and each pair checks both sides of a boundary.
  const std::pair<uint32_t, std::string> cases[] = {
      {100, "Master Operator"}, {90, "Master Operator"}, {89, "Senior Builder"}, {75, "Senior Builder"},
      {74, "Intermediate"},     {55, "Intermediate"},    {54, "Apprentice"},     {30, "Apprentice"},
      {29, "Getting Started"},  {0, "Getting Started"},
  };
  for (const auto& [sum, grade] : cases) EXPECT_EQ(system_grade(sum), grade) << sum;
}

TEST(SystemAuditScore, DimensionSteps) {
  struct Case {
    std::string dimension;
    uint64_t count;
    uint32_t points;
  };
  // Read the rows as steps: skills give 6 from 1, 15 from 4, 21 from 10 and 25 from 20; agents 6,
  // 14 from 3 and 20 from 6; hooks 6, 10 from 3 and 12 from 6; MCP 7, 12 from 3 and 15 from 6;
  // providers 3, 6, 8, then 10 from 4 upward.
  const Case cases[] = {
      {"skills", 1, 6},
      {"skills", 3, 6},
      {"skills", 4, 15},
      {"skills", 9, 15},
      {"skills", 10, 21},
      {"skills", 19, 21},
      {"skills", 20, 25},
      {"agents", 2, 6},
      {"agents", 3, 14},
      {"agents", 5, 14},
      {"agents", 6, 20},
      {"hooks", 1, 6},
      {"hooks", 2, 6},
      {"hooks", 3, 10},
      {"hooks", 5, 10},
      {"hooks", 6, 12},
      {"mcp", 2, 7},
      {"mcp", 3, 12},
      {"mcp", 6, 15},
      {"multi_provider", 1, 3},
      {"multi_provider", 2, 6},
      {"multi_provider", 3, 8},
      {"multi_provider", 4, 10},
      {"multi_provider", 7, 10},
  };
  for (const auto& c : cases) {
    std::vector<SystemAuditProvider> rows;
    GlobalSetupFiles f;
    // The count is used both as the total and as the skill count (agents likewise), so no other
    // dimension moves.
    if (c.dimension == "skills") rows.push_back(row("claude", c.count, c.count));
    if (c.dimension == "agents") rows.push_back(row("claude", c.count, 0, c.count));
    if (c.dimension == "hooks") f.hooks = c.count;
    if (c.dimension == "mcp") f.cursor_mcp = c.count;
    if (c.dimension == "multi_provider")
      for (uint64_t i = 0; i < c.count; ++i) rows.push_back(row("p" + std::to_string(i), 1));
    const auto audit = build_system_audit(rows, f, "t");
    EXPECT_EQ(dim(audit, c.dimension).score, c.points) << c.dimension << " " << c.count;
  }
}

TEST(SystemAuditScore, DetailsAndStandards) {
  GlobalSetupFiles allowed_only;
  allowed_only.allowed_tools = true;
  auto audit = build_system_audit({}, allowed_only, "t");
  // allowedTools alone is worth 3 in the hooks dimension, and the detail still shows 0 hooks.
  EXPECT_EQ(dim(audit, "hooks").score, 3u);
  EXPECT_EQ(dim(audit, "hooks").detail, "0 hook(s) + allowedTools");

  GlobalSetupFiles cursor_only;
  cursor_only.cursor_rules = 2;
  audit = build_system_audit({}, cursor_only, "t");
  EXPECT_EQ(dim(audit, "standards").score, 4u);
  // Cursor rules alone are worth 4, and the detail shows the CLAUDE.md mark even when that file is
  // absent.
  EXPECT_EQ(dim(audit, "standards").detail, "CLAUDE.md ✗ · cursor rules ✓");

  GlobalSetupFiles codex_only;
  codex_only.codex_md = true;
  audit = build_system_audit({}, codex_only, "t");
  // The codex file is worth 2 but has no part of its own in the detail, which shows only the
  // CLAUDE.md mark.
  EXPECT_EQ(dim(audit, "standards").score, 2u);
  EXPECT_EQ(dim(audit, "standards").detail, "CLAUDE.md ✗");

  GlobalSetupFiles all;
  all.claude_md = all.claude_agents_md = all.codex_md = true;
  all.windsurf_rules = 1;
  all.cursor_rules = 1;
  all.hooks = 7;
  audit = build_system_audit({}, all, "t");
  EXPECT_EQ(dim(audit, "standards").score, 15u);
  EXPECT_EQ(dim(audit, "standards").detail, "CLAUDE.md ✓ · AGENTS.md ✓ · cursor rules ✓ · windsurf rules ✓");
  // Without allowedTools the detail leaves out "+ allowedTools"; 7 hooks are past the 6 that reach
  // the top step.
  EXPECT_EQ(dim(audit, "hooks").detail, "7 hook(s)");
  // Standards is the only dimension at its maximum here, so it is the strength.
  EXPECT_EQ(audit.top_strength, "Standards & rules");
  EXPECT_EQ(audit.top_gap, "Multi-provider craft") << "of the dimensions at 0, the last in table order";
}

// Every dimension is at its top: 20 skills (25), 6 agents (20), 6 hooks plus allowedTools (15), 6
// MCP servers (15), every standards file (15) and 4 providers (10), for 100.
TEST(SystemAuditScore, EverythingMaxedIsAMasterWithoutAGap) {
  GlobalSetupFiles f;
  f.hooks = 6;
  f.allowed_tools = true;
  f.claude_mcp = 6;
  f.claude_md = f.claude_agents_md = f.codex_md = true;
  f.windsurf_rules = f.cursor_rules = 1;
  std::vector<SystemAuditProvider> rows = {row("claude", 30, 20, 6, 4), row("codex", 1), row("cursor", 1),
                                           row("gemini", 1)};
  const auto audit = build_system_audit(rows, f, "t");
  EXPECT_EQ(audit.score, 100u);
  EXPECT_EQ(audit.grade, "Master Operator");
  EXPECT_EQ(audit.top_strength, "Skills depth");
  // No dimension has room left, so no gap is named.
  EXPECT_FALSE(audit.top_gap.has_value());
  EXPECT_EQ(audit.providers[0].score, 100u) << "83 raw points are full readiness";
}

TEST(SystemAuditScore, ReadinessPerProvider) {
  GlobalSetupFiles f;
  f.cursor_rules = 2;
  f.cursor_mcp = 1;
  f.windsurf_rules = 2;
  struct Case {
    SystemAuditProvider row;
    bool claude_md;
    bool agents_md;
    uint32_t score;
  };
  // Provider scores are rounded shares of a raw maximum: for claude, 8 of 83 points is 9.6,
  // reported as 10.
  const Case cases[] = {
      {row("claude", 1, 1), false, false, 10},  // 8 of 83 points
      {row("claude", 0), true, true, 10},       // 8 of 83
      {row("cursor", 1, 0, 0, 1), false, false, 45},
      {row("cursor", 5, 5, 0, 0), false, false, 48},  // the two .mdc files 18, mcp 10, skills 20
      {row("copilot", 0), false, false, 20},
      {row("copilot", 0), false, true, 40},
      {row("copilot", 3), false, true, 100},
      {row("windsurf", 2, 1, 0, 1), false, false, 60},
      {row("gemini", 0), false, false, 20},
      {row("gemini", 4), true, false, 60},
      {row("gemini", 5), true, false, 80},
      {row("aider", 15), false, false, 80},
  };
  for (const auto& c : cases) {
    // Each case starts from the shared files and sets only the two claude standards flags, so
    // cases do not leak into each other.
    GlobalSetupFiles files = f;
    files.claude_md = c.claude_md;
    files.claude_agents_md = c.agents_md;
    const auto audit = build_system_audit({c.row}, files, "t");
    EXPECT_EQ(audit.providers.at(0).score, c.score) << c.row.provider_id << " " << c.row.artifact_count;
    // Configured depends on the artifact count alone: a copilot row with 0 artifacts still scores
    // 20 but is not configured.
    EXPECT_EQ(audit.providers.at(0).configured, c.row.artifact_count > 0);
  }
}

// The two cline roots merge into one row whose counts add up (1 + 3 = 4 artifacts), and rows come
// out in provider id order even though cline was scanned first.
TEST(SystemAuditScore, RootsAreCombinedPerProvider) {
  auto root = [](std::string id, std::string path, std::vector<settings::ArtifactType> kinds) {
    projects::LlmRootScanResult r;
    r.provider_id = id;
    r.provider_name = id == "cline" ? "Cline" : "Claude Code";
    r.root_path = path;
    for (auto k : kinds) {
      projects::DetectedArtifact a;
      a.artifact_type = k;
      a.file_path = path + "/x";
      r.artifacts.push_back(a);
    }
    r.artifact_count = r.artifacts.size();
    return r;
  };
  using A = settings::ArtifactType;
  const auto rows =
      provider_rows({root("cline", "/h/mac", {A::Rule}), root("claude", "/h/.claude", {A::Skill, A::Agent}),
                     root("cline", "/h/linux", {A::Prompt, A::McpConfig, A::Skill})});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].provider_id, "claude");
  EXPECT_EQ(rows[1].provider_id, "cline");
  EXPECT_EQ(rows[1].provider_name, "Cline");
  EXPECT_EQ(rows[1].artifact_count, 4u);
  EXPECT_EQ(rows[1].rule_count, 2u);
  EXPECT_EQ(rows[1].skill_count, 1u);
  EXPECT_EQ(rows[0].agent_count, 1u);
}

// Each test gets a fresh temporary folder as its home.
class SystemAuditFiles : public ::testing::Test {
 protected:
  test::TempDir temp_;
  std::filesystem::path home() const { return temp_.path(); }
};

TEST_F(SystemAuditFiles, ReadsSettingsAndStandardsFiles) {
  write_file(home() / ".claude/settings.json", R"({
    "hooks": {"PreToolUse": [{"matcher": "Bash"}, {"matcher": "Edit"}], "PostToolUse": [{}], "Note": "not a list"},
    "allowed_tools": [], "mcpServers": {"github": {}, "filesystem": {}}})");
  write_file(home() / ".claude/settings.local.json", R"({"hooks": {"Stop": [{}]}, "mcpServers": {"db": {}}})");
  write_file(home() / ".cursor/mcp.json", R"({"mcpServers": {"linear": {}, "sentry": {}}})");
  write_file(home() / ".claude/CLAUDE.md", "# Me\n");
  write_file(home() / ".codex/instructions.md", "# Codex\n");
  write_file(home() / ".windsurf/rules/a.md", "x");
  write_file(home() / ".windsurf/rules/b.MD", "x");
  write_file(home() / ".windsurf/rules/.md", "x");
  write_file(home() / ".windsurf/rules/deep/c.md", "x");
  write_file(home() / ".cursor/rules/a.mdc", "x");
  std::filesystem::create_directories(home() / ".cursor/rules/folder.mdc");

  const auto f = read_global_setup_files(home());
  // 4 hooks: two PreToolUse entries, one PostToolUse entry and the local Stop entry; the Note
  // string is not a list and adds none.
  EXPECT_EQ(f.hooks, 4u);
  // An empty allowed_tools list still sets the flag.
  EXPECT_TRUE(f.allowed_tools);
  // MCP servers add up across settings.json and settings.local.json: 2 + 1.
  EXPECT_EQ(f.claude_mcp, 3u);
  EXPECT_EQ(f.cursor_mcp, 2u);
  EXPECT_TRUE(f.claude_md);
  EXPECT_FALSE(f.claude_agents_md);
  EXPECT_TRUE(f.codex_md);
  // Only a.md is a windsurf rule; the upper-case b.MD, the bare .md and the nested deep/c.md are
  // left out.
  EXPECT_EQ(f.windsurf_rules, 1u);
  // A folder named folder.mdc is not counted as a rule file.
  EXPECT_EQ(f.cursor_rules, 1u);
}

TEST_F(SystemAuditFiles, BrokenMissingAndSpecialFilesCountAsEmpty) {
  // A FIFO where settings are expected must not block; unparsable and non-object JSON are empty.
  make_fifo(home() / ".claude/settings.json");
  write_file(home() / ".claude/settings.local.json", R"({"hooks": {"Stop": [{}, {}]}, "allowedTools": )");
  write_file(home() / ".cursor/mcp.json", R"(["mcpServers"])");
  std::filesystem::create_directories(home() / ".windsurf/rules.md");
  write_file(home() / ".windsurf/rules", "a file, not a folder");
  const auto f = read_global_setup_files(home());
  // The truncated local JSON fails to parse as a whole, so its two Stop entries are lost and hooks
  // stay 0.
  EXPECT_EQ(f.hooks, 0u);
  EXPECT_FALSE(f.allowed_tools);
  // An array at the top is not an object, so the mcpServers string inside it counts for nothing.
  EXPECT_EQ(f.cursor_mcp, 0u);
  // A folder named rules.md and a plain file named rules both give 0.
  EXPECT_EQ(f.windsurf_rules, 0u);

  // A home that does not exist gives all zeros and false flags rather than an error.
  const auto none = read_global_setup_files(home() / "does-not-exist");
  EXPECT_EQ(none.hooks + none.claude_mcp + none.cursor_mcp + none.windsurf_rules + none.cursor_rules, 0u);
  EXPECT_FALSE(none.claude_md || none.claude_agents_md || none.codex_md || none.allowed_tools);
}

// The assistants' folders are read through the door: the folder itself may be a link (dotfiles),
// a link inside it that stays inside is followed, and one that leads out of it counts as absent.
TEST_F(SystemAuditFiles, LinksInsideAreFollowedAndLinksLeadingOutAreNot) {
  const std::filesystem::path dotfiles = home() / "dotfiles";
  write_file(dotfiles / "claude/settings.json", R"({"mcpServers": {"a": {}, "b": {}}})");
  write_file(dotfiles / "outside.md", "# Outside\n");
  write_file(dotfiles / "claude/rules-of-mine.md", "# Mine\n");
  std::filesystem::create_symlink(dotfiles / "claude", home() / ".claude");
  std::filesystem::create_symlink("rules-of-mine.md", dotfiles / "claude/AGENTS.md");
  std::filesystem::create_symlink(dotfiles / "outside.md", dotfiles / "claude/CLAUDE.md");
  write_file(dotfiles / "outside.mdc", "x");
  write_file(home() / ".cursor/rules/inside.mdc", "x");
  std::filesystem::create_symlink(dotfiles / "outside.mdc", home() / ".cursor/rules/away.mdc");
  const auto f = read_global_setup_files(home());
  // The .claude link into dotfiles is followed, so its two servers count.
  EXPECT_EQ(f.claude_mcp, 2u);
  // AGENTS.md links by a relative name to a file beside it inside the folder, so it counts.
  EXPECT_TRUE(f.claude_agents_md);
  // CLAUDE.md points out of the folder, so it counts as absent even though its target exists.
  EXPECT_FALSE(f.claude_md);
  // Of the two .mdc entries only inside.mdc counts, because away.mdc leads out.
  EXPECT_EQ(f.cursor_rules, 1u);
}

// A settings file above the limit of a read whole (a gigabyte of holes) counts as empty, is
// never read in, and the log says why.
TEST_F(SystemAuditFiles, AHugeSettingsFileIsRefusedUnread) {
  write_file(home() / ".claude/settings.local.json", R"({"hooks": {"Stop": [{}]}})");
  test::make_sparse_file(home() / ".claude/settings.json", uint64_t{1} << 30);
  const test::LogCapture logs("warn");
  const test::PeakMemoryGrowth memory;
  const auto f = read_global_setup_files(home());
  // Peak memory growth under 32 MiB shows that the gigabyte was never read in.
  EXPECT_LT(memory.bytes(), uint64_t{32} << 20) << (memory.bytes() >> 20) << " MiB";
  EXPECT_EQ(f.hooks, 1u);  // the other file still counts
  const std::string settings = (home() / ".claude/settings.json").string();
  // The warning names the path twice: once as the file counted empty and once as the file that is
  // too large.
  EXPECT_TRUE(logs.contains("the system audit counts " + settings + " as empty: " + settings + " is larger than"));
}

// A home folder filled the way a real user's is.
void fill_user_home(const std::filesystem::path& home) {
  // This home holds 2 skills, 2 agents, 4 hooks with allowedTools, 4 MCP servers (2 + 1 + 1),
  // every standards file and four provider folders; the expectations in AuditsARealisticHome
  // follow from these counts.
  write_file(home / ".claude/CLAUDE.md", "# Global\n\nPrefer small commits.\n");
  write_file(home / ".claude/AGENTS.md", "# Agents\n");
  write_file(home / ".claude/skills/pdf/SKILL.md", "---\nname: pdf\ndescription: PDFs\n---\nUse pdftk.\n");
  write_file(home / ".claude/skills/review/SKILL.md", "---\nname: review\ndescription: Reviews\n---\nRead diffs.\n");
  write_file(home / ".claude/agents/code-agent.md", "---\nname: code\n---\nWrite code.\n");
  write_file(home / ".claude/agents/qa-agent.md", "---\nname: qa\n---\nTest it.\n");
  write_file(home / ".claude/commands/ship-command.md", "Ship the branch.\n");
  write_file(home / ".claude/.credentials.json", R"({"token":"sk-secret"})");
  write_file(home / ".claude/settings.json", R"j({"hooks": {"PreToolUse": [{}, {}], "PostToolUse": [{}]},
    "allowedTools": ["Bash(git:*)"], "mcpServers": {"github": {}, "filesystem": {}}})j");
  write_file(home / ".claude/settings.local.json", R"({"hooks": {"Stop": [{}]}, "mcpServers": {"sqlite": {}}})");
  write_file(home / ".cursor/mcp.json", R"({"mcpServers": {"linear": {}}})");
  write_file(home / ".cursor/rules/python-rules.mdc", "Use type hints.\n");
  write_file(home / ".cursor/rules/style.mdc", "Use tabs.\n");
  write_file(home / ".codex/AGENTS.md", "# Codex\n");
  write_file(home / ".gemini/GEMINI.md", "# Gemini\n");
  write_file(home / ".config/Cursor/User/settings.json", R"({"editor.fontSize": 13})");
  write_file(home / ".windsurf/rules/team.md", "Be brief.\n");
}

class SystemAuditCommand : public test::AppFixture {};

TEST_F(SystemAuditCommand, AuditsARealisticHome) {
  fill_user_home(home());
  const Json audit = ok("audit_system_setup");
  // 6 + 6 + 13 + 12 + 15 + 10 = 62, inside Intermediate (55 to 74).
  EXPECT_EQ(audit["score"], 62);
  EXPECT_EQ(audit["grade"], "Intermediate");
  EXPECT_EQ(audit["top_strength"], "Standards & rules");
  // Skills has the smallest share of its maximum, 6 of 25.
  EXPECT_EQ(audit["top_gap"], "Skills depth");
  // generated_at is the time of the run, so only its RFC 3339 form is checked.
  EXPECT_TRUE(parse_rfc3339(audit["generated_at"].get<std::string>()).has_value());

  // 13 is the 10 for 3 to 5 hooks plus 3 for allowedTools; 12 is the step that 4 MCP servers
  // reach.
  const std::vector<std::pair<uint32_t, std::string>> dims = {
      {6, "2 skill(s) detected across your providers"},
      {6, "2 agent(s) installed"},
      {13, "4 hook(s) + allowedTools"},
      {12, "4 MCP server(s) connected"},
      {15, "CLAUDE.md ✓ · AGENTS.md ✓ · cursor rules ✓ · windsurf rules ✓"},
      {10, "4 provider(s) configured"},
  };
  ASSERT_EQ(audit["dimensions"].size(), dims.size());
  for (size_t i = 0; i < dims.size(); ++i) {
    EXPECT_EQ(audit["dimensions"][i]["score"], dims[i].first) << i;
    EXPECT_EQ(audit["dimensions"][i]["detail"], dims[i].second) << i;
  }

  // Providers come in id order, and each score is that provider's own readiness, apart from the
  // system score.
  const std::vector<std::tuple<std::string, uint32_t, uint64_t>> providers = {
      {"claude", 49, 6}, {"codex", 60, 1}, {"cursor", 45, 1}, {"gemini", 60, 1}};
  ASSERT_EQ(audit["providers"].size(), providers.size());
  for (size_t i = 0; i < providers.size(); ++i) {
    const auto& [id, score, count] = providers[i];
    EXPECT_EQ(audit["providers"][i]["provider_id"], id);
    EXPECT_EQ(audit["providers"][i]["score"], score) << id;
    EXPECT_EQ(audit["providers"][i]["artifact_count"], count) << id;
  }
  EXPECT_EQ(audit["providers"][0]["provider_name"], "Claude Code");
  // The aggregate repeats the raw counts behind the dimensions.
  EXPECT_EQ(audit["aggregate"], Json({{"skills", 2},
                                      {"agents", 2},
                                      {"hooks", 4},
                                      {"mcp_servers", 4},
                                      {"providers_configured", 4},
                                      {"providers_total", 4}}));
}

TEST_F(SystemAuditCommand, EmptyAndMissingHomes) {
  // A fresh home with nothing in it scores 0.
  EXPECT_EQ(ok("audit_system_setup")["score"], 0);

  std::filesystem::create_directories(home() / ".claude");
  // The settings FIFO yields 0 hooks in the aggregate, and the command returns instead of waiting
  // on it.
  make_fifo(home() / ".claude/settings.json");
  make_fifo(home() / ".claude/CLAUDE.md");  // exists, so it counts as a standards file
  Json audit = ok("audit_system_setup");
  // A bare .claude folder yields a claude row with no artifacts, so that row is not configured.
  EXPECT_EQ(audit["providers"].size(), 1u);
  EXPECT_EQ(audit["providers"][0]["configured"], false);
  EXPECT_EQ(audit["aggregate"]["hooks"], 0);

  // Without a home folder the command still answers, with no providers and the lowest grade.
  Environment no_home = environment();
  no_home.home.reset();
  use_environment(std::move(no_home));
  audit = ok("audit_system_setup");
  EXPECT_EQ(audit["providers"], Json::array());
  EXPECT_EQ(audit["grade"], "Getting Started");
}

}  // namespace
}  // namespace dm::health
