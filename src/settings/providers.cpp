#include "settings/providers.h"

#include <fmt/format.h>

#include "app/command_table.h"
#include "util/assistant_layouts.h"
#include "util/path_guard.h"

namespace dm::settings {
namespace {

using A = ArtifactType;
using T = ProviderTier;

// The Cline editor extension's identifier (publisher id and name joined by a dot), which
// names the extension's storage folder under the editor's globalStorage.
constexpr std::string_view kClineExtensionId = "saoudrizwan.claude-dev";

// The name of the assistant's instruction file, as its key file.
std::string instruction_file(std::string_view id) { return std::string(file_name_of(layout_of(id).instruction_file)); }

std::vector<ProviderSpec> build_table() {
  const std::string cline_mac =
      fmt::format("~/Library/Application Support/Code/User/globalStorage/{}", kClineExtensionId);
  const std::string cline_linux = fmt::format("~/.config/Code/User/globalStorage/{}", kClineExtensionId);
  return {
      {.id = "claude",
       .name = "Claude Code",
       .icon = "brain",
       .tier = T::Primary,
       .directories = {".claude"},
       .key_files = {instruction_file("claude"), "mcp.json"},
       .supported_artifacts = {A::Skill, A::Agent, A::Rule, A::Prompt, A::McpConfig},
       .color = "#D97706",
       .user_root_paths = {"~/.claude"},
       .platform_root = std::string(layout_of("claude").skills_folder),
       .deploy_target = true},
      {.id = "cursor",
       .name = "Cursor",
       .icon = "mouse-pointer",
       .tier = T::Primary,
       .directories = {".cursor"},
       .key_files = {instruction_file("cursor")},
       .supported_artifacts = {A::Rule, A::Prompt},
       .color = "#2563EB",
       .user_root_paths = {"~/.cursor"},
       .platform_root = std::string(layout_of("cursor").rules_folder),
       .deploy_target = true},
      {.id = "copilot",
       .name = "GitHub Copilot",
       .icon = "github",
       .tier = T::Primary,
       .directories = {".github", ".github/instructions"},
       .key_files = {instruction_file("copilot")},
       .supported_artifacts = {A::Rule},
       .color = "#6E40C9",
       .user_root_paths = {"~/.config/github-copilot"},
       .platform_root = ".github",
       .uses_merge_blocks = true,
       .deploy_target = true},
      {.id = "codex",
       .name = "Codex",
       .icon = "terminal",
       .tier = T::Primary,
       .directories = {".codex"},
       .key_files = {instruction_file("codex")},
       .supported_artifacts = {A::Skill, A::Agent, A::Rule, A::Prompt},
       .color = "#111827",
       .user_root_paths = {"~/.codex"},
       .platform_root = ".",
       .uses_merge_blocks = true,
       .deploy_target = true},
      {.id = "gemini",
       .name = "Gemini CLI",
       .icon = "sparkles",
       .tier = T::Primary,
       .directories = {".gemini"},
       .key_files = {instruction_file("gemini")},
       .supported_artifacts = {A::Rule, A::Prompt},
       .color = "#4285F4",
       .user_root_paths = {"~/.gemini"},
       .platform_root = ".",
       .uses_merge_blocks = true,
       .deploy_target = true},
      {.id = "opencode",
       .name = "OpenCode",
       .icon = "code",
       .tier = T::Primary,
       .directories = {".opencode"},
       .key_files = {instruction_file("opencode")},
       .supported_artifacts = {A::Agent, A::Rule, A::Prompt},
       .color = "#0F766E",
       .user_root_paths = {"~/.opencode"},
       .platform_root = ".",
       .uses_merge_blocks = true,
       .deploy_target = true},
      {.id = "windsurf",
       .name = "Windsurf",
       .icon = "wind",
       .tier = T::Primary,
       .directories = {".windsurf", ".windsurf/rules"},
       .key_files = {"rules.md", "cascades.yaml"},
       .supported_artifacts = {A::Rule, A::Prompt},
       .color = "#059669",
       .user_root_paths = {"~/.codeium/windsurf"},
       .platform_root = std::string(layout_of("windsurf").rules_folder),
       .deploy_target = true},
      {.id = "continue",
       .name = "Continue",
       .icon = "play",
       .tier = T::Secondary,
       .directories = {".continue"},
       .key_files = {"config.json", "rules.md"},
       .supported_artifacts = {A::Rule, A::McpConfig},
       .color = "#DC2626",
       .user_root_paths = {"~/.continue"}},
      {.id = "cline",
       .name = "Cline",
       .icon = "terminal",
       .tier = T::Secondary,
       .directories = {".cline"},
       .key_files = {"rules.txt", "memory.md"},
       .supported_artifacts = {A::Rule, A::Prompt},
       .color = "#7C3AED",
       .user_root_paths = {cline_mac, cline_linux}},
      {.id = "roo",
       .name = "Roo Code",
       .icon = "code",
       .tier = T::Secondary,
       .directories = {".roo"},
       .key_files = {"roo.yaml", "rules.md"},
       .supported_artifacts = {A::Rule, A::Prompt},
       .color = "#F59E0B",
       .user_root_paths = {"~/Library/Application Support/Code/User/globalStorage/rooveterinaryinc.roo-cline",
                           "~/.config/Code/User/globalStorage/rooveterinaryinc.roo-cline"}},
      {.id = "aider",
       .name = "Aider",
       .icon = "wrench",
       .tier = T::Secondary,
       .directories = {".aider"},
       .key_files = {std::string(layout_of("aider").config_file), ".aider.conf.yaml", ".aider.conf.json",
                     instruction_file("aider")},
       .supported_artifacts = {A::Rule},
       .color = "#10B981",
       .user_root_paths = {"~/.aider"}},
      {.id = "amazonq",
       .name = "Amazon Q",
       .icon = "cloud",
       .tier = T::Secondary,
       .directories = {".amazonq"},
       .key_files = {"agent-config.yaml", "rules.md"},
       .supported_artifacts = {A::Rule, A::Agent},
       .color = "#FF9900",
       .user_root_paths = {"~/.aws/amazonq"}},
      {.id = "tabnine",
       .name = "Tabnine",
       .icon = "zap",
       .tier = T::Tertiary,
       .key_files = {".tabnine.json"},
       .supported_artifacts = {A::Rule},
       .color = "#E11D48"},
  };
}

// Built once, on first use, from any thread; read-only afterwards.
const std::vector<ProviderSpec>& table() {
  static const std::vector<ProviderSpec> rows = build_table();
  return rows;
}

// The id lower-cased as full Unicode lower-casing would, for the purpose of matching the
// table: every id is ASCII, and the only non-ASCII character whose lower-case form is all
// ASCII is U+212A KELVIN SIGN ("k"). Any other non-ASCII character can never match, so
// none is returned for it.
std::optional<std::string> lower_for_id_match(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else if (id.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A in UTF-8
      out += 'k';
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

const ProviderSpec* find_row(std::string_view id) {
  const auto lowered = lower_for_id_match(id);
  if (!lowered) return nullptr;
  for (const auto& row : table()) {
    if (row.id == *lowered) return &row;
  }
  return nullptr;
}

constexpr std::string_view kArtifactTypeNames[] = {"skill", "agent", "rule", "prompt", "mcp_config"};

}  // namespace

std::string_view artifact_type_str(ArtifactType type) { return kArtifactTypeNames[static_cast<int>(type)]; }

std::optional<ArtifactType> parse_artifact_type(std::string_view text) {
  for (int i = 0; i < 5; ++i) {
    if (kArtifactTypeNames[i] == text) return static_cast<ArtifactType>(i);
  }
  return std::nullopt;
}

void to_json(Json& j, ArtifactType type) { j = std::string(artifact_type_str(type)); }

void from_json(const Json& j, ArtifactType& type) {
  if (!j.is_string()) throw Json::type_error::create(302, args::mismatch_text(j, "enum ArtifactType"), &j);
  const auto& text = j.get_ref<const std::string&>();
  const auto parsed = parse_artifact_type(text);
  if (!parsed) {
    throw Json::type_error::create(
        302,
        fmt::format("unknown variant `{}`, expected one of `skill`, `agent`, `rule`, `prompt`, `mcp_config`", text),
        &j);
  }
  type = *parsed;
}

std::string_view provider_tier_str(ProviderTier tier) {
  switch (tier) {
    case ProviderTier::Primary: return "primary";
    case ProviderTier::Secondary: return "secondary";
    case ProviderTier::Tertiary: return "tertiary";
  }
  return "primary";
}

void to_json(Json& j, ProviderTier tier) { j = std::string(provider_tier_str(tier)); }

void to_json(Json& j, const ProviderSpec& p) {
  j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["icon"] = p.icon;
  j["tier"] = p.tier;
  j["directories"] = p.directories;
  j["key_files"] = p.key_files;
  j["supported_artifacts"] = p.supported_artifacts;
  j["color"] = p.color;
  j["user_root_paths"] = p.user_root_paths;
  j["platform_root"] = p.platform_root;
  j["uses_merge_blocks"] = p.uses_merge_blocks;
  j["deploy_target"] = p.deploy_target;
}

std::vector<ProviderSpec> all_providers() { return table(); }

std::optional<ProviderSpec> find_provider(std::string_view id) {
  if (const auto* row = find_row(id)) return *row;
  return std::nullopt;
}

std::optional<std::string> provider_platform_root(std::string_view id) {
  const auto* row = find_row(id);
  if (!row || row->platform_root.empty()) return std::nullopt;
  return row->platform_root;
}

bool provider_uses_merge_blocks(std::string_view id) {
  const auto* row = find_row(id);
  return row && row->uses_merge_blocks;
}

std::string expand_home(std::string_view path, const std::optional<std::filesystem::path>& home) {
  const bool tilde_alone = path == "~";
  if (!tilde_alone && !path.starts_with("~/")) return std::string(path);
  if (!home) return std::string(path);
  if (tilde_alone) return home->native();
  // The rest stays under the home folder even when it starts with more separators.
  std::string_view rest = path.substr(2);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return (*home / std::string(rest)).native();
}

std::optional<std::string> normalize_artifact_kind(std::string_view kind) {
  std::string k(kind);
  for (char& c : k) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (k == "skill") return "skill";
  if (k == "agent") return "agent";
  if (k == "context") return "context";
  if (k == "sop") return "sop";
  if (k == "rule") return "rule";
  if (k == "command" || k == "prompt") return "command";
  if (k == "mcp_config" || k == "mcp" || k == "config") return "mcp_config";
  return std::nullopt;
}

std::vector<ProviderSpec> get_providers() { return all_providers(); }

void register_provider_commands(CommandTable& table) {
  table.add("get_providers", CommandKind::Synchronous, get_providers, {});
}

}  // namespace dm::settings
