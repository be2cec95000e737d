// The built-in table of AI assistants (where each keeps its files, which artifact kinds it
// understands, where deployed artifacts go), the scanners' artifact kinds and the library's
// kind aliases, and the `get_providers` command.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::settings {

// The kinds the scanners and the provider table know; serialised in lower case.
enum class ArtifactType { Skill = 0, Agent = 1, Rule = 2, Prompt = 3, McpConfig = 4 };

std::string_view artifact_type_str(ArtifactType type);
// The kind for one of the five serialised texts; none for anything else.
std::optional<ArtifactType> parse_artifact_type(std::string_view text);

void to_json(Json& j, ArtifactType type);
// Accepts exactly the five texts; anything else fails with "unknown variant `x`, expected one
// of `skill`, `agent`, `rule`, `prompt`, `mcp_config`".
void from_json(const Json& j, ArtifactType& type);

enum class ProviderTier { Primary = 0, Secondary = 1, Tertiary = 2 };

std::string_view provider_tier_str(ProviderTier tier);
void to_json(Json& j, ProviderTier tier);

struct ProviderSpec {
  std::string id{};
  std::string name{};
  std::string icon{};
  ProviderTier tier = ProviderTier::Primary;
  std::vector<std::string> directories{};
  std::vector<std::string> key_files{};
  std::vector<ArtifactType> supported_artifacts{};
  std::string color{};
  std::vector<std::string> user_root_paths{};  // "~/..." expanded at use with expand_home
  std::string platform_root{};                 // "" when not a deployment target
  bool uses_merge_blocks = false;
  bool deploy_target = false;
};

void to_json(Json& j, const ProviderSpec& p);

// The whole table, in row order (a copy).
std::vector<ProviderSpec> all_providers();
// The row whose id equals `id` lower-cased (Unicode lower-casing, no trimming).
std::optional<ProviderSpec> find_provider(std::string_view id);
// The row's deployment folder, when the row exists and has one.
std::optional<std::string> provider_platform_root(std::string_view id);
// Whether deployment merges a marked block into a shared file; false for an unknown id.
bool provider_uses_merge_blocks(std::string_view id);

// "~/rest" becomes the home folder joined with rest, "~" the home folder; any other path,
// and every path while the home folder is unknown, comes back unchanged.
std::string expand_home(std::string_view path, const std::optional<std::filesystem::path>& home);

// The library's stored kind for any kind text (ASCII case ignored, no trimming): skill,
// agent, context, sop, rule, command (also "prompt"), mcp_config (also "mcp", "config").
std::optional<std::string> normalize_artifact_kind(std::string_view kind);

// Command: the whole table, disabled providers included (the interface filters them).
std::vector<ProviderSpec> get_providers();

void register_provider_commands(CommandTable& table);

}  // namespace dm::settings
