#include "settings/providers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "support/test_env.h"
#include "util/assistant_layouts.h"

namespace dm {
namespace {

namespace fs = std::filesystem;

class Providers : public test::AppFixture {};

// The whole table as the interface receives it: rows in order, fields in order.
constexpr std::string_view kTable = R"JSON([
{"id":"claude","name":"Claude Code","icon":"brain","tier":"primary","directories":[".claude"],"key_files":["CLAUDE.md","mcp.json"],"supported_artifacts":["skill","agent","rule","prompt","mcp_config"],"color":"#D97706","user_root_paths":["~/.claude"],"platform_root":".claude/skills","uses_merge_blocks":false,"deploy_target":true},
{"id":"cursor","name":"Cursor","icon":"mouse-pointer","tier":"primary","directories":[".cursor"],"key_files":[".cursorrules"],"supported_artifacts":["rule","prompt"],"color":"#2563EB","user_root_paths":["~/.cursor"],"platform_root":".cursor/rules","uses_merge_blocks":false,"deploy_target":true},
{"id":"copilot","name":"GitHub Copilot","icon":"github","tier":"primary","directories":[".github",".github/instructions"],"key_files":["copilot-instructions.md"],"supported_artifacts":["rule"],"color":"#6E40C9","user_root_paths":["~/.config/github-copilot"],"platform_root":".github","uses_merge_blocks":true,"deploy_target":true},
{"id":"codex","name":"Codex","icon":"terminal","tier":"primary","directories":[".codex"],"key_files":["AGENTS.md"],"supported_artifacts":["skill","agent","rule","prompt"],"color":"#111827","user_root_paths":["~/.codex"],"platform_root":".","uses_merge_blocks":true,"deploy_target":true},
{"id":"gemini","name":"Gemini CLI","icon":"sparkles","tier":"primary","directories":[".gemini"],"key_files":["GEMINI.md"],"supported_artifacts":["rule","prompt"],"color":"#4285F4","user_root_paths":["~/.gemini"],"platform_root":".","uses_merge_blocks":true,"deploy_target":true},
{"id":"opencode","name":"OpenCode","icon":"code","tier":"primary","directories":[".opencode"],"key_files":["AGENTS.md"],"supported_artifacts":["agent","rule","prompt"],"color":"#0F766E","user_root_paths":["~/.opencode"],"platform_root":".","uses_merge_blocks":true,"deploy_target":true},
{"id":"windsurf","name":"Windsurf","icon":"wind","tier":"primary","directories":[".windsurf",".windsurf/rules"],"key_files":["rules.md","cascades.yaml"],"supported_artifacts":["rule","prompt"],"color":"#059669","user_root_paths":["~/.codeium/windsurf"],"platform_root":".windsurf/rules","uses_merge_blocks":false,"deploy_target":true},
{"id":"continue","name":"Continue","icon":"play","tier":"secondary","directories":[".continue"],"key_files":["config.json","rules.md"],"supported_artifacts":["rule","mcp_config"],"color":"#DC2626","user_root_paths":["~/.continue"],"platform_root":"","uses_merge_blocks":false,"deploy_target":false},
{"id":"cline","name":"Cline","icon":"terminal","tier":"secondary","directories":[".cline"],"key_files":["rules.txt","memory.md"],"supported_artifacts":["rule","prompt"],"color":"#7C3AED","user_root_paths":["~/Library/Application Support/Code/User/globalStorage/saoudrizwan.claude-dev","~/.config/Code/User/globalStorage/saoudrizwan.claude-dev"],"platform_root":"","uses_merge_blocks":false,"deploy_target":false},
{"id":"roo","name":"Roo Code","icon":"code","tier":"secondary","directories":[".roo"],"key_files":["roo.yaml","rules.md"],"supported_artifacts":["rule","prompt"],"color":"#F59E0B","user_root_paths":["~/Library/Application Support/Code/User/globalStorage/rooveterinaryinc.roo-cline","~/.config/Code/User/globalStorage/rooveterinaryinc.roo-cline"],"platform_root":"","uses_merge_blocks":false,"deploy_target":false},
{"id":"aider","name":"Aider","icon":"wrench","tier":"secondary","directories":[".aider"],"key_files":[".aider.conf.yml",".aider.conf.yaml",".aider.conf.json","CONVENTIONS.md"],"supported_artifacts":["rule"],"color":"#10B981","user_root_paths":["~/.aider"],"platform_root":"","uses_merge_blocks":false,"deploy_target":false},
{"id":"amazonq","name":"Amazon Q","icon":"cloud","tier":"secondary","directories":[".amazonq"],"key_files":["agent-config.yaml","rules.md"],"supported_artifacts":["rule","agent"],"color":"#FF9900","user_root_paths":["~/.aws/amazonq"],"platform_root":"","uses_merge_blocks":false,"deploy_target":false},
{"id":"tabnine","name":"Tabnine","icon":"zap","tier":"tertiary","directories":[],"key_files":[".tabnine.json"],"supported_artifacts":["rule"],"color":"#E11D48","user_root_paths":[],"platform_root":"","uses_merge_blocks":false,"deploy_target":false}
])JSON";

TEST_F(Providers, GetProvidersReturnsTheWholeTableInOrder) {
  const Json result = ok("get_providers");
  // Parsed as ordered JSON and dumped again, so field order is part of the comparison.
  EXPECT_EQ(dump_json(result), dump_json(Json::parse(kTable)));
}

TEST_F(Providers, GetProvidersIgnoresTheDisabledList) {
  std::ofstream(data_dir() / "config.json") << R"({"disabled_providers":["claude","tabnine"]})";
  const Json result = ok("get_providers");
  ASSERT_EQ(result.size(), 13u);
  EXPECT_EQ(result.front()["id"], "claude");
  EXPECT_EQ(result.back()["id"], "tabnine");
}

TEST(ProviderTable, AccessorsHandOutCopies) {
  auto rows = settings::all_providers();
  rows[0].id = "changed";
  rows[0].directories.clear();
  auto found = settings::find_provider("claude");
  ASSERT_TRUE(found);
  found->platform_root = "elsewhere";
  EXPECT_EQ(settings::all_providers()[0].id, "claude");
  EXPECT_EQ(settings::find_provider("claude")->directories, std::vector<std::string>{".claude"});
  EXPECT_EQ(settings::provider_platform_root("claude"), ".claude/skills");
}

TEST(ProviderTable, EveryAssistantLayoutBelongsToARowInTheSameOrder) {
  // The collector lists files in layout order, which follows the provider table's rows.
  size_t previous_row = 0;
  for (const AssistantLayout& layout : kAssistantLayouts) {
    const auto rows = settings::all_providers();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& p) { return p.id == layout.provider; });
    ASSERT_NE(row, rows.end()) << layout.provider;
    const auto index = static_cast<size_t>(row - rows.begin());
    EXPECT_GE(index, previous_row) << layout.provider;
    previous_row = index;
  }
}

TEST(ProviderTable, LookupsByIdLowerCaseButNeverTrim) {
  const struct {
    const char* id;
    std::optional<const char*> found;
  } cases[] = {
      {"claude", "claude"}, {"Claude", "claude"}, {"CODEX", "codex"}, {"AmazonQ", "amazonq"},
      {" claude", {}},      {"claude ", {}},      {"", {}},           {"cl\xD0\xB0ude", {}},  // Cyrillic a
      {"claude\n", {}},     {"unknown", {}},
  };
  for (const auto& c : cases) {
    const auto row = settings::find_provider(c.id);
    EXPECT_EQ(row ? std::optional<std::string>(row->id) : std::nullopt,
              c.found ? std::optional<std::string>(*c.found) : std::nullopt)
        << c.id;
  }
  EXPECT_EQ(settings::provider_platform_root("codex"), ".");
  EXPECT_EQ(settings::provider_platform_root("Windsurf"), ".windsurf/rules");
  EXPECT_EQ(settings::provider_platform_root("continue"), std::nullopt);
  EXPECT_EQ(settings::provider_platform_root("tabnine"), std::nullopt);
  EXPECT_EQ(settings::provider_platform_root("nope"), std::nullopt);
  EXPECT_TRUE(settings::provider_uses_merge_blocks("copilot"));
  EXPECT_TRUE(settings::provider_uses_merge_blocks("GEMINI"));
  EXPECT_FALSE(settings::provider_uses_merge_blocks("windsurf"));
  EXPECT_FALSE(settings::provider_uses_merge_blocks("nope"));
}

TEST(HomeEnv, ExpandHomeOnlyExpandsALeadingTildeSlash) {
  const std::optional<std::filesystem::path> home("/home/dana");
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"~", "/home/dana"},
      {"~/", "/home/dana/"},
      {"~/.claude", "/home/dana/.claude"},
      {"~/.config/Code/User", "/home/dana/.config/Code/User"},
      {"~//etc/passwd", "/home/dana/etc/passwd"},  // stays under the home folder
      {"~dana/.claude", "~dana/.claude"},
      {"/opt/~/x", "/opt/~/x"},
      {"a/~/b", "a/~/b"},
      {"", ""},
      {" ~/x", " ~/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::expand_home(c.in, home), c.out) << c.in;
}

TEST(HomeEnv, ExpandHomeLeavesPathsAloneWhileHomeIsUnknown) {
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    SCOPED_TRACE(value ? value : "(unset)");
    // The home folder as the environment reads it from the process at start-up.
    test::ScopedEnv variable("HOME", value);
    const auto home = Environment::from_process().home;
    EXPECT_EQ(settings::expand_home("~/.claude", home), "~/.claude");
    EXPECT_EQ(settings::expand_home("~", home), "~");
  }
}

TEST(ArtifactKinds, NormalizeMapsAliasesOntoLibraryKinds) {
  const struct {
    const char* in;
    std::optional<const char*> out;
  } cases[] = {
      {"skill", "skill"},
      {"AGENT", "agent"},
      {"Context", "context"},
      {"SOP", "sop"},
      {"rule", "rule"},
      {"command", "command"},
      {"Prompt", "command"},
      {"MCP", "mcp_config"},
      {"mcp_config", "mcp_config"},
      {"config", "mcp_config"},
      {"skills", {}},
      {" skill", {}},
      {"skill ", {}},
      {"", {}},
      {"R\xC3\x9CLE", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings::normalize_artifact_kind(c.in), c.out ? std::optional<std::string>(*c.out) : std::nullopt)
        << c.in;
  }
}

TEST(ArtifactKinds, ArtifactTypeReadsExactlyItsFiveNames) {
  for (const char* name : {"skill", "agent", "rule", "prompt", "mcp_config"}) {
    const auto type = Json(name).get<settings::ArtifactType>();
    EXPECT_EQ(Json(type), name);
  }
  const struct {
    Json in;
    const char* error;
  } bad[] = {
      {"Skill", "unknown variant `Skill`, expected one of `skill`, `agent`, `rule`, `prompt`, `mcp_config`"},
      {"command", "unknown variant `command`, expected one of `skill`, `agent`, `rule`, `prompt`, `mcp_config`"},
      {3, "invalid type: integer `3`, expected enum ArtifactType"},
  };
  for (const auto& c : bad) {
    try {
      (void)c.in.get<settings::ArtifactType>();
      ADD_FAILURE() << "accepted " << c.in.dump();
    } catch (const Json::exception& e) {
      EXPECT_EQ(args::strip_json_prefix(e.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace dm
