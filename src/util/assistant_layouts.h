// Where each assistant keeps its files inside a project folder, in one table: the scanner,
// the context-file collector, readiness, the health checks, the fix planner and the compiler
// all read their file and folder names from here. Paths are relative to the project's root;
// "" where the assistant has no such place. The table sits in the base so that code below the
// domains (the collector) reads it too; the provider table names the same assistants by id.
#pragma once
#include <array>
#include <stdexcept>
#include <string_view>

namespace dm {

struct AssistantLayout {
  std::string_view provider{};  // the provider table's id
  // The file at the root read at the start of every session, and what the context-file
  // collector lists it as ("context" or "rule"; "" where the collector leaves it out).
  std::string_view instruction_file{};
  std::string_view instruction_kind{};
  // The assistant's own folder, whose presence shows it is set up in the project.
  std::string_view folder{};
  std::string_view skills_folder{};
  std::string_view agents_folder{};
  std::string_view rules_folder{};
  std::string_view commands_folder{};
  std::string_view config_file{};
  std::array<std::string_view, 2> mcp_files{};
  std::string_view system_prompt_file{};  // a context file beside the instruction file
  // An older location the assistant still reads, listed under the provider id + "_legacy".
  std::string_view legacy_file{};
  std::string_view legacy_kind{};
};

// In the provider table's row order.
inline constexpr AssistantLayout kAssistantLayouts[] = {
    {.provider = "claude",
     .instruction_file = "CLAUDE.md",
     .instruction_kind = "context",
     .folder = ".claude",
     .skills_folder = ".claude/skills",
     .agents_folder = ".claude/agents",
     .commands_folder = ".claude/commands",
     .mcp_files = {".claude/mcp.json", "mcp.json"}},
    {.provider = "cursor",
     .instruction_file = ".cursorrules",
     .instruction_kind = "rule",
     .folder = ".cursor",
     .rules_folder = ".cursor/rules",
     .commands_folder = ".cursor/prompts"},
    {.provider = "copilot",
     .instruction_file = ".github/copilot-instructions.md",
     .instruction_kind = "context",
     .rules_folder = ".github/instructions",
     .legacy_file = ".github/copilot/instructions.md",
     .legacy_kind = "context"},
    {.provider = "codex",
     .instruction_file = "AGENTS.md",
     .instruction_kind = "rule",
     .folder = ".codex",
     .skills_folder = ".codex/skills",
     .agents_folder = ".codex/agents",
     .commands_folder = ".codex/prompts"},
    {.provider = "gemini",
     .instruction_file = "GEMINI.md",
     .instruction_kind = "rule",
     .folder = ".gemini",
     .system_prompt_file = ".gemini/system.md"},
    {.provider = "opencode",
     .instruction_file = "AGENTS.md",
     .instruction_kind = "rule",
     .folder = ".opencode",
     .agents_folder = ".opencode/agent",
     .commands_folder = ".opencode/command"},
    {.provider = "windsurf",
     .instruction_file = ".windsurfrules",
     .folder = ".windsurf",
     .rules_folder = ".windsurf/rules",
     .legacy_file = ".windsurf/rules.md",
     .legacy_kind = "rule"},
    {.provider = "aider",
     .instruction_file = "CONVENTIONS.md",
     .instruction_kind = "context",
     .config_file = ".aider.conf.yml"},
};

// The row of `provider`; an unknown id fails, at compile time where the call is constant.
constexpr const AssistantLayout& layout_of(std::string_view provider) {
  for (const AssistantLayout& row : kAssistantLayouts) {
    if (row.provider == provider) return row;
  }
  throw std::invalid_argument("no assistant layout for this provider");
}

// The last segment of a relative path: the name the file has in its folder.
constexpr std::string_view file_name_of(std::string_view rel_path) {
  const size_t slash = rel_path.rfind('/');
  return slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
}

}  // namespace dm
