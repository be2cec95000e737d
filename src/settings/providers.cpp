#include "settings/providers.h"

#include <fmt/format.h>

#include "app/command_table.h"
#include "util/path_guard.h"

namespace dm {
namespace {

using A = ArtifactType;
using T = ProviderTier;

// The Cline editor extension's identifier (publisher id and name joined by a dot), which
// names the extension's storage folder under the editor's globalStorage.
constexpr std::string_view kClineExtensionId = "saoudrizwan.claude-dev";

std::vector<ProviderSpec> build_table() {
  const std::string cline_mac =
      fmt::format("~/Library/Application Support/Code/User/globalStorage/{}", kClineExtensionId);
  const std::string cline_linux = fmt::format("~/.config/Code/User/globalStorage/{}", kClineExtensionId);
  return {
      {"claude",
       "Claude Code",
       "brain",
       T::Primary,
       {".claude"},
       {"CLAUDE.md", "mcp.json"},
       {A::Skill, A::Agent, A::Rule, A::Prompt, A::McpConfig},
       "#D97706",
       {"~/.claude"},
       ".claude/skills",
       false,
       true},
      {"cursor",
       "Cursor",
       "mouse-pointer",
       T::Primary,
       {".cursor"},
       {".cursorrules"},
       {A::Rule, A::Prompt},
       "#2563EB",
       {"~/.cursor"},
       ".cursor/rules",
       false,
       true},
      {"copilot",
       "GitHub Copilot",
       "github",
       T::Primary,
       {".github", ".github/instructions"},
       {"copilot-instructions.md"},
       {A::Rule},
       "#6E40C9",
       {"~/.config/github-copilot"},
       ".github",
       true,
       true},
      {"codex",
       "Codex",
       "terminal",
       T::Primary,
       {".codex"},
       {"AGENTS.md"},
       {A::Skill, A::Agent, A::Rule, A::Prompt},
       "#111827",
       {"~/.codex"},
       ".",
       true,
       true},
      {"gemini",
       "Gemini CLI",
       "sparkles",
       T::Primary,
       {".gemini"},
       {"GEMINI.md"},
       {A::Rule, A::Prompt},
       "#4285F4",
       {"~/.gemini"},
       ".",
       true,
       true},
      {"opencode",
       "OpenCode",
       "code",
       T::Primary,
       {".opencode"},
       {"AGENTS.md"},
       {A::Agent, A::Rule, A::Prompt},
       "#0F766E",
       {"~/.opencode"},
       ".",
       true,
       true},
      {"windsurf",
       "Windsurf",
       "wind",
       T::Primary,
       {".windsurf", ".windsurf/rules"},
       {"rules.md", "cascades.yaml"},
       {A::Rule, A::Prompt},
       "#059669",
       {"~/.codeium/windsurf"},
       ".windsurf/rules",
       false,
       true},
      {"continue",
       "Continue",
       "play",
       T::Secondary,
       {".continue"},
       {"config.json", "rules.md"},
       {A::Rule, A::McpConfig},
       "#DC2626",
       {"~/.continue"},
       "",
       false,
       false},
      {"cline",
       "Cline",
       "terminal",
       T::Secondary,
       {".cline"},
       {"rules.txt", "memory.md"},
       {A::Rule, A::Prompt},
       "#7C3AED",
       {cline_mac, cline_linux},
       "",
       false,
       false},
      {"roo",
       "Roo Code",
       "code",
       T::Secondary,
       {".roo"},
       {"roo.yaml", "rules.md"},
       {A::Rule, A::Prompt},
       "#F59E0B",
       {"~/Library/Application Support/Code/User/globalStorage/rooveterinaryinc.roo-cline",
        "~/.config/Code/User/globalStorage/rooveterinaryinc.roo-cline"},
       "",
       false,
       false},
      {"aider",
       "Aider",
       "wrench",
       T::Secondary,
       {".aider"},
       {".aider.conf.yml", ".aider.conf.yaml", ".aider.conf.json", "CONVENTIONS.md"},
       {A::Rule},
       "#10B981",
       {"~/.aider"},
       "",
       false,
       false},
      {"amazonq",
       "Amazon Q",
       "cloud",
       T::Secondary,
       {".amazonq"},
       {"agent-config.yaml", "rules.md"},
       {A::Rule, A::Agent},
       "#FF9900",
       {"~/.aws/amazonq"},
       "",
       false,
       false},
      {"tabnine", "Tabnine", "zap", T::Tertiary, {}, {".tabnine.json"}, {A::Rule}, "#E11D48", {}, "", false, false},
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

}  // namespace dm
