/*
 * Builds the audit of the user's global assistant set-up and only reads. read_global_setup_files
 * opens each assistant folder in the home once and reduces its settings, MCP and standards files
 * to counts and flags. provider_rows folds the home-folder scan into one row per provider id.
 * build_system_audit scores each row's readiness, sums the totals, rates six dimensions through
 * step tables and derives the score, grade, strength and gap. audit_system_setup runs these in
 * that order and skips the file reads when no home folder is known.
 */
#include "health/system_audit.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <utility>

#include "app/command_table.h"
#include "app/json_text.h"
#include "util/files.h"
#include "util/log.h"
#include "util/path_guard.h"
#include "util/project_files.h"
#include "util/time.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace dm::health {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSystemAuditLogTarget = "vellomar_lib::health";

// A step table: the points of the last threshold that `n` reaches, 0 below the first.
struct Step {
  uint64_t at;
  uint32_t points;
};

// The thresholds must ascend, since the last one reached wins. Example: n = 5 with
// {{1,6},{4,15},{10,21},{20,25}} passes 1 (6) and 4 (15), misses 10, and gives 15.
uint32_t step_points(uint64_t n, std::initializer_list<Step> steps) {
  uint32_t points = 0;
  for (const Step& s : steps) {
    if (n >= s.at) points = s.points;
  }
  return points;
}

// An assistant's folder in the home, opened once through the door under the project-folder
// rule; none when it is missing or the rule refuses it (a link to /etc, or to the home itself).
std::optional<ProjectFolder> open_assistant_folder(const fs::path& home, std::string_view name) {
  try {
    return ProjectFolder::open_project((home / name).native(), {home, std::nullopt}, false);
  } catch (const CommandError& e) {  // a refusal, or a ProjectFileError
    // Only a missing folder stays quiet. Refusals and other file errors are logged, and every
    // failure yields none, so the audit carries on with empty values.
    const auto* file_error = dynamic_cast<const ProjectFileError*>(&e);
    if (!file_error || file_error->fault() != ProjectFileFault::Missing)
      log::warn(kSystemAuditLogTarget, "the system audit skips {}: {}", lossy_utf8((home / name).native()), e.what());
    return std::nullopt;
  }
}

// A JSON file's top-level object; anything else (missing, not a regular file, larger than a file
// read whole may hold, unparsable, not an object) reads as an empty object. A file that exists
// but cannot be read is logged with the reason.
Json read_json_object(const std::optional<ProjectFolder>& folder, const fs::path& rel) {
  if (!folder) return Json::object();
  const FileRead read = folder->try_read(rel);
  if (!read.bytes) {
    // A missing file is silent; any other failure to read is logged before counting as empty.
    if (!read.missing())
      log::warn(kSystemAuditLogTarget, "the system audit counts {} as empty: {}",
                lossy_utf8(folder->shown_path(rel).native()), read.error_text);
    return Json::object();
  }
  std::string error;
  std::optional<Json> parsed = parse_json_text(*read.bytes, error);
  // The parse error text is dropped. An array or scalar at the top also reads as an empty object,
  // so callers can use find and contains without type checks.
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

uint64_t member_count(const Json& object, const char* key) {
  const auto it = object.find(key);
  // Only an object under the key is counted. Example: {"mcpServers":{"a":{},"b":{}}} gives 2,
  // while an array or string under the key gives 0.
  return it != object.end() && it->is_object() ? it->size() : 0;
}

// Sums the array lengths under every event of the "hooks" object. Example:
// {"hooks":{"x":[1,2],"y":[3]}} gives 3; an event whose value is not an array adds nothing.
uint64_t hook_count(const Json& settings) {
  const auto it = settings.find("hooks");
  if (it == settings.end() || !it->is_object()) return 0;
  uint64_t n = 0;
  for (const auto& [event, entries] : it->items()) {
    if (entries.is_array()) n += entries.size();
  }
  return n;
}

bool holds_entry(const std::optional<ProjectFolder>& folder, const fs::path& rel) {
  if (!folder) return false;
  // Any kind of entry counts, a folder or link inside included; only Missing and LinkOutside count
  // as absent.
  const EntryKind kind = folder->stat(rel).kind;
  return kind != EntryKind::Missing && kind != EntryKind::LinkOutside;
}

// Regular files (links inside followed) directly in the folder `rel` whose extension is exactly
// `extension`.
uint64_t count_files_with_extension(const std::optional<ProjectFolder>& folder, const fs::path& rel,
                                    std::string_view extension) {
  if (!folder) return 0;
  std::vector<ListedEntry> entries;
  try {
    // A folder that cannot be listed counts as having no files.
    entries = folder->list(rel);
  } catch (const ProjectFileError&) {
    return 0;
  }
  uint64_t n = 0;
  for (const ListedEntry& entry : entries) {
    if (projects::file_extension(entry.name) != extension) continue;
    // A link is looked at again through the folder, so it counts only when it resolves to a
    // regular file inside.
    if (entry.kind == EntryKind::Regular ||
        (entry.kind == EntryKind::Link && folder->stat(rel / entry.name).kind == EntryKind::Regular))
      ++n;
  }
  return n;
}

SystemAuditDimension dimension(std::string_view id, std::string_view label, uint32_t weight, uint32_t score,
                               std::string detail) {
  return SystemAuditDimension{std::string(id), std::string(label), weight, score, std::move(detail)};
}

std::vector<SystemAuditDimension> score_dimensions(const SystemAuditAggregate& totals, const GlobalSetupFiles& f) {
  std::vector<SystemAuditDimension> dims;
  // Example: 12 skills reach the threshold 10 but not 20, giving 21 of 25.
  dims.push_back(dimension("skills", "Skills depth", 25,
                           step_points(totals.skills, {{1, 6}, {4, 15}, {10, 21}, {20, 25}}),
                           fmt::format("{} skill(s) detected across your providers", totals.skills)));
  dims.push_back(dimension("agents", "Agents", 20, step_points(totals.agents, {{1, 6}, {3, 14}, {6, 20}}),
                           fmt::format("{} agent(s) installed", totals.agents)));

  // The step table tops out at 12, and allowedTools adds 3, so the maximum equals the weight of
  // 15. Example: 4 hooks with allowedTools give 10 + 3 = 13.
  const uint32_t hook_points = step_points(f.hooks, {{1, 6}, {3, 10}, {6, 12}}) + (f.allowed_tools ? 3 : 0);
  std::string hook_detail = f.hooks == 0 && !f.allowed_tools
                                ? std::string("No hooks or allowedTools configured")
                                : fmt::format("{} hook(s){}", f.hooks, f.allowed_tools ? " + allowedTools" : "");
  dims.push_back(dimension("hooks", "Hooks & automation", 15, hook_points, std::move(hook_detail)));

  // Claude's and Cursor's servers are added together; one server listed in both counts twice.
  const uint64_t mcp = f.claude_mcp + f.cursor_mcp;
  dims.push_back(dimension("mcp", "MCP integration", 15, step_points(mcp, {{1, 7}, {3, 12}, {6, 15}}),
                           fmt::format("{} MCP server(s) connected", mcp)));

  // The parts add up to at most 4 + 2 + 2 + 3 + 4 = 15, the dimension's weight.
  const uint32_t standards = (f.claude_md ? 4 : 0) + (f.claude_agents_md ? 2 : 0) + (f.codex_md ? 2 : 0) +
                             (f.windsurf_rules > 0 ? 3 : 0) + (f.cursor_rules > 0 ? 4 : 0);
  const bool any_standard =
      f.claude_md || f.claude_agents_md || f.codex_md || f.windsurf_rules > 0 || f.cursor_rules > 0;
  std::string standards_detail = any_standard ? fmt::format("CLAUDE.md{}{}{}{}", f.claude_md ? " ✓" : " ✗",
                                                            f.claude_agents_md ? " · AGENTS.md ✓" : "",
                                                            f.cursor_rules > 0 ? " · cursor rules ✓" : "",
                                                            f.windsurf_rules > 0 ? " · windsurf rules ✓" : "")
                                              : std::string("No global standards files found");
  dims.push_back(dimension("standards", "Standards & rules", 15, standards, std::move(standards_detail)));

  // Example: 2 configured providers give 6; four or more give the full 10.
  dims.push_back(dimension("multi_provider", "Multi-provider craft", 10,
                           step_points(totals.providers_configured, {{1, 3}, {2, 6}, {3, 8}, {4, 10}}),
                           fmt::format("{} provider(s) configured", totals.providers_configured)));
  return dims;
}

// Raw readiness points and their maximum for one provider row.
std::pair<uint32_t, uint32_t> readiness_points(const SystemAuditProvider& p, const GlobalSetupFiles& f) {
  // Each branch returns the points and the maximum they are measured against. For Claude the step
  // maxima are 30 + 20 + 15 + 10 plus 4 + 4, which is 83. Every other branch tops out at 100.
  const uint64_t s = p.skill_count, a = p.agent_count, r = p.rule_count, t = p.artifact_count;
  if (p.provider_id == "claude") {
    const uint32_t raw = step_points(s, {{1, 8}, {4, 16}, {10, 24}, {20, 30}}) +
                         step_points(a, {{1, 6}, {3, 14}, {6, 20}}) + step_points(f.hooks, {{1, 6}, {3, 11}, {6, 15}}) +
                         step_points(f.claude_mcp, {{1, 4}, {3, 8}, {6, 10}}) + (f.claude_md ? 4 : 0) +
                         (f.claude_agents_md ? 4 : 0);
    return {raw, 83};
  }
  if (p.provider_id == "cursor") {
    return {step_points(r + f.cursor_rules, {{1, 18}, {3, 35}, {8, 50}}) +
                step_points(f.cursor_mcp, {{1, 10}, {3, 20}, {6, 30}}) + step_points(s, {{1, 10}, {5, 20}}),
            100};
  }
  // Starts from 100. It loses 60 when the provider has no artifacts and 20 when ~/.claude holds no
  // AGENTS.md, so its floor is 20.
  if (p.provider_id == "copilot") return {100 - (t == 0 ? 60 : 0) - (f.claude_agents_md ? 0 : 20), 100};
  if (p.provider_id == "windsurf") {
    return {step_points(r + f.windsurf_rules, {{1, 20}, {3, 40}, {8, 60}}) + step_points(s, {{1, 20}, {4, 40}}), 100};
  }
  // Any other provider id lands here: a base of 20, up to 60 for artifacts and 20 for a global
  // CLAUDE.md.
  return {20 + (t > 0 ? step_points(t, {{1, 20}, {5, 40}, {15, 60}}) : 0) + (f.claude_md ? 20 : 0), 100};
}

uint32_t readiness(const SystemAuditProvider& p, const GlobalSetupFiles& f) {
  const auto [raw, max] = readiness_points(p, f);
  // Example: a Claude row with 5 skills (16), 2 agents (6), 3 hooks (11), 1 MCP server (4) and
  // CLAUDE.md (4) has 41 of 83. That is 49.4%, which lround makes 49. The min caps the result at
  // 100.
  const auto pct = static_cast<uint32_t>(std::lround(static_cast<double>(raw) / max * 100.0));
  return std::min<uint32_t>(pct, 100);
}

// Strongest first; ties keep the table order.
void pick_strength_and_gap(SystemAudit& audit) {
  auto ratio = [](const SystemAuditDimension& d) {
    // Each dimension is compared by the share of its weight it earned. A weight below 2 divides by
    // 1, so a weight of 0 never divides by zero.
    return static_cast<double>(d.score) / static_cast<double>(d.weight < 2 ? 1 : d.weight);
  };
  std::vector<const SystemAuditDimension*> order;
  for (const auto& d : audit.dimensions) order.push_back(&d);
  std::stable_sort(order.begin(), order.end(), [&](auto* x, auto* y) { return ratio(*x) > ratio(*y); });
  if (order.empty()) return;
  audit.top_strength = order.front()->label;
  // A gap is named only when the weakest dimension earned under half its weight. Example: agents
  // at 0 of 20 gives the gap "Agents"; if every dimension is at half or better, top_gap stays
  // empty.
  if (ratio(*order.back()) < 0.5) audit.top_gap = order.back()->label;
}

}  // namespace

// Each field becomes a key of the same name.
void to_json(Json& j, const SystemAuditDimension& d) {
  j = Json::object();
  j["id"] = d.id;
  j["label"] = d.label;
  j["weight"] = d.weight;
  j["score"] = d.score;
  j["detail"] = d.detail;
}

void to_json(Json& j, const SystemAuditProvider& p) {
  j = Json::object();
  j["provider_id"] = p.provider_id;
  j["provider_name"] = p.provider_name;
  j["configured"] = p.configured;
  j["score"] = p.score;
  j["artifact_count"] = p.artifact_count;
  j["skill_count"] = p.skill_count;
  j["agent_count"] = p.agent_count;
  j["rule_count"] = p.rule_count;
}

void to_json(Json& j, const SystemAuditAggregate& a) {
  j = Json::object();
  j["skills"] = a.skills;
  j["agents"] = a.agents;
  j["hooks"] = a.hooks;
  j["mcp_servers"] = a.mcp_servers;
  j["providers_configured"] = a.providers_configured;
  j["providers_total"] = a.providers_total;
}

void to_json(Json& j, const SystemAudit& a) {
  j = Json::object();
  j["generated_at"] = a.generated_at;
  j["user_label"] = a.user_label;
  j["score"] = a.score;
  j["grade"] = a.grade;
  j["dimensions"] = a.dimensions;
  j["providers"] = a.providers;
  j["aggregate"] = a.aggregate;
  j["top_strength"] = optional_json(a.top_strength);
  j["top_gap"] = optional_json(a.top_gap);
}

// The .claude and .cursor folders are opened once and reused for each file they hold.
GlobalSetupFiles read_global_setup_files(const fs::path& home) {
  GlobalSetupFiles f;
  const auto claude = open_assistant_folder(home, ".claude");
  // Both settings files add to the hook and MCP counts, and allowedTools is accepted in either
  // spelling from either file.
  for (const char* name : {"settings.json", "settings.local.json"}) {
    const Json settings = read_json_object(claude, name);
    f.hooks += hook_count(settings);
    f.allowed_tools = f.allowed_tools || settings.contains("allowedTools") || settings.contains("allowed_tools");
    f.claude_mcp += member_count(settings, "mcpServers");
  }
  const auto cursor = open_assistant_folder(home, ".cursor");
  f.cursor_mcp = member_count(read_json_object(cursor, "mcp.json"), "mcpServers");
  f.claude_md = holds_entry(claude, "CLAUDE.md");
  f.claude_agents_md = holds_entry(claude, "AGENTS.md");
  const auto codex = open_assistant_folder(home, ".codex");
  // Codex counts as having standards when either file is present.
  f.codex_md = holds_entry(codex, "instructions.md") || holds_entry(codex, "AGENTS.md");
  f.windsurf_rules = count_files_with_extension(open_assistant_folder(home, ".windsurf"), "rules", "md");
  f.cursor_rules = count_files_with_extension(cursor, "rules", "mdc");
  return f;
}

// A provider with several roots becomes one row. The std::map merges the roots and yields the rows
// sorted by id, and the row takes the name of the last root seen. Example: two roots of one id
// with 3 and 2 artifacts give one row of 5.
std::vector<SystemAuditProvider> provider_rows(const std::vector<projects::LlmRootScanResult>& scan) {
  std::map<std::string, SystemAuditProvider> by_id;  // sorted by provider id
  for (const auto& root : scan) {
    auto& row = by_id[root.provider_id];
    row.provider_id = root.provider_id;
    row.provider_name = root.provider_name;
    row.artifact_count += root.artifacts.size();
    for (const auto& a : root.artifacts) {
      switch (a.artifact_type) {
        case settings::ArtifactType::Skill: ++row.skill_count; break;
        case settings::ArtifactType::Agent: ++row.agent_count; break;
        case settings::ArtifactType::Rule:
        // Prompts are counted together with rules. McpConfig artifacts count toward artifact_count
        // but toward no kind.
        case settings::ArtifactType::Prompt: ++row.rule_count; break;
        case settings::ArtifactType::McpConfig: break;
      }
    }
  }
  std::vector<SystemAuditProvider> rows;
  rows.reserve(by_id.size());
  for (auto& [id, row] : by_id) rows.push_back(std::move(row));
  return rows;
}

// Each bound is inclusive. Example: 55 is "Intermediate", and 54 is "Apprentice".
std::string system_grade(uint32_t sum) {
  if (sum >= 90) return "Master Operator";
  if (sum >= 75) return "Senior Builder";
  if (sum >= 55) return "Intermediate";
  if (sum >= 30) return "Apprentice";
  return "Getting Started";
}

SystemAudit build_system_audit(std::vector<SystemAuditProvider> rows, const GlobalSetupFiles& files,
                               std::string generated_at) {
  SystemAudit audit;
  audit.generated_at = std::move(generated_at);
  SystemAuditAggregate& totals = audit.aggregate;
  for (auto& row : rows) {
    // A provider counts as configured when it has at least one artifact of any kind. Its readiness
    // is computed against the global files as well.
    row.configured = row.artifact_count > 0;
    row.score = readiness(row, files);
    totals.skills += row.skill_count;
    totals.agents += row.agent_count;
    if (row.configured) ++totals.providers_configured;
  }
  totals.hooks = files.hooks;
  totals.mcp_servers = files.claude_mcp + files.cursor_mcp;
  // This counts every row, configured or not.
  totals.providers_total = rows.size();
  audit.providers = std::move(rows);

  // The dimensions read the totals, so they must come after the loop; the strength and gap in turn
  // read the dimensions.
  audit.dimensions = score_dimensions(totals, files);
  uint32_t sum = 0;
  for (const auto& d : audit.dimensions) sum += d.score;
  audit.score = std::min<uint32_t>(sum, 100);
  audit.grade = system_grade(sum);
  pick_strength_and_gap(audit);
  return audit;
}

SystemAudit audit_system_setup(AppHandle& app) {
  // An error from the scan ends the command before any file is read.
  auto scan = projects::run_llm_root_scan(app);
  const auto& home = app.environment().home;
  // Without a home folder, every global count stays zero and every flag false.
  const GlobalSetupFiles files = home ? read_global_setup_files(*home) : GlobalSetupFiles{};
  return build_system_audit(provider_rows(scan), files, now_rfc3339());
}

void register_system_audit_commands(CommandTable& t) {
  t.add("audit_system_setup", CommandKind::Asynchronous, audit_system_setup, {});
}

}  // namespace dm::health
