// The audit of the user's global assistant set-up: the assistants' folders in the home
// folder (the home-folder scan) and a few global files, rated out of 100 in six dimensions,
// with a grade, a readiness per assistant and totals. It only reads.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "projects/scanner.h"
#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::health {

struct SystemAuditDimension {
  std::string id;
  std::string label;
  uint32_t weight = 0;  // the dimension's maximum points
  uint32_t score = 0;
  std::string detail;
};

struct SystemAuditProvider {
  std::string provider_id;
  std::string provider_name;
  bool configured = false;
  uint32_t score = 0;  // readiness, 0-100
  uint64_t artifact_count = 0;
  uint64_t skill_count = 0;
  uint64_t agent_count = 0;
  uint64_t rule_count = 0;  // rules and prompts
};

struct SystemAuditAggregate {
  uint64_t skills = 0;
  uint64_t agents = 0;
  uint64_t hooks = 0;
  uint64_t mcp_servers = 0;
  uint64_t providers_configured = 0;
  uint64_t providers_total = 0;
};

struct SystemAudit {
  std::string generated_at;
  std::string user_label = "Your setup";
  uint32_t score = 0;
  std::string grade;
  std::vector<SystemAuditDimension> dimensions;
  std::vector<SystemAuditProvider> providers;
  SystemAuditAggregate aggregate;
  std::optional<std::string> top_strength;
  std::optional<std::string> top_gap;
};

void to_json(Json& j, const SystemAuditDimension& d);
void to_json(Json& j, const SystemAuditProvider& p);
void to_json(Json& j, const SystemAuditAggregate& a);
void to_json(Json& j, const SystemAudit& a);

// What the audit reads besides the scan: Claude's settings, the Cursor MCP file and the
// global standards files. Missing, unreadable or unparsable files count as empty; so does a
// file larger than a file read whole may hold (kMaxWholeFileBytes), which is never read in. A file
// that exists but cannot be read is logged with the reason.
struct GlobalSetupFiles {
  uint64_t hooks = 0;
  bool allowed_tools = false;
  uint64_t claude_mcp = 0;
  uint64_t cursor_mcp = 0;
  bool claude_md = false;
  bool claude_agents_md = false;
  bool codex_md = false;
  uint64_t windsurf_rules = 0;  // *.md directly in ~/.windsurf/rules
  uint64_t cursor_rules = 0;    // *.mdc directly in ~/.cursor/rules
};

GlobalSetupFiles read_global_setup_files(const std::filesystem::path& home);

// The scan's records combined per provider id (a provider with two roots is one row),
// counted by kind and sorted by provider id.
std::vector<SystemAuditProvider> provider_rows(const std::vector<projects::LlmRootScanResult>& scan);

// The grade of a dimension sum.
std::string system_grade(uint32_t sum);

// The whole audit from its inputs; `rows` as provider_rows gives them (scores are filled in).
SystemAudit build_system_audit(std::vector<SystemAuditProvider> rows, const GlobalSetupFiles& files,
                               std::string generated_at);

// Command (asynchronous): runs the home-folder scan on the blocking pool; fails only with the
// scan's own error text. Nothing is read when the home folder is unknown.
SystemAudit audit_system_setup(AppHandle& app);

void register_system_audit_commands(CommandTable& table);

}  // namespace dm::health
