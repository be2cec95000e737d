/*
 * Runs the health rules over a project opened through ProjectFolder. Five probes of the context
 * files and assistant folders, plus counts of the agents and skills folders, become flags, and
 * each rule pushes its finding in a fixed order. A link leading out of the project becomes its own
 * finding and keeps the rules that would create something in its place from firing.
 * build_health_report runs git once for ten subjects, passes them to both the rules and the
 * readiness score, and counts the findings by severity. The path overloads open the folder where
 * it resolves; check_project_health opens it under the application's folder rule.
 */
#include "health/health_checks.h"

#include <fmt/format.h>

#include <algorithm>

#include "health/fs_probe.h"
#include "health/project_folder.h"
#include "health/readiness.h"
#include "health/text.h"
#include "util/assistant_layouts.h"
#include "util/folder_listing.h"
#include "util/utf8.h"

namespace dm::health {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMcpQuickStart = "https://modelcontextprotocol.io/quickstart";

HealthSuggestion finding(std::string_view id, CheckSeverity sev, std::string title, std::string_view description,
                         std::vector<std::string> providers, FixTier tier, std::optional<std::string> fix) {
  HealthSuggestion s;
  s.rule_id = id;
  s.severity = sev;
  s.title = std::move(title);
  s.description = description;
  s.affected_providers = std::move(providers);
  // fix_available follows from whether fix text is given, so every Manual finding built here,
  // having no text, offers no fix.
  s.fix_available = fix.has_value();
  s.fix_description = std::move(fix);
  s.fix_tier = tier;
  return s;
}

HowToFix mcp_how_to() {
  return HowToFix{
      "MCP servers need credentials we can't generate for you. Set them up manually.",
      {"Pick an MCP server for your stack (Postgres, GitHub, filesystem, etc.).",
       "Install it with the published config from the server's repo.",
       "Create `.claude/mcp.json` (per-project) or `~/.claude/mcp.json` (per-user) with the server's command + your "
       "credentials.",
       "Restart Claude Code so it picks up the new server."},
      std::string(kMcpQuickStart)};
}

// Whether the last five commit subjects hold at least three lines and none is conventional.
bool lacks_conventional_commits(const std::string& subjects) {
  // Seven subjects whose sixth is conventional still qualify, since only the first five are
  // checked; two subjects never qualify, however they read.
  auto lines = text_lines(subjects);
  if (lines.size() > 5) lines.resize(5);
  const bool any = std::any_of(lines.begin(), lines.end(), is_conventional_subject);
  return !any && lines.size() >= 3;
}

// What the rules ask of one path: whether it is there, or the door's words for a link that
// leads out of the project (which counts as not there).
struct Probe {
  std::string_view rel;
  bool exists = false;
  std::optional<std::string> link_outside;
};

Probe probe(const ProjectFolder& r, std::string_view rel) {
  // The door's error text travels with the probe so the finding can quote it; any kind but Missing
  // and LinkOutside, a folder included, counts as there.
  const FileFacts facts = r.stat(fs::path(std::string(rel)));
  if (facts.kind == EntryKind::LinkOutside) return {rel, false, facts.error_text};
  return {rel, facts.kind != EntryKind::Missing, std::nullopt};
}

// The link itself as a finding, in the words the writers use; nothing here can fix it. One rule
// id per path looked at, so each link is dismissed or snoozed on its own.
HealthSuggestion link_outside_finding(std::string_view rel, const std::string& text) {
  // For rel x the id is link-outside-project:x; the door's text becomes the title, no assistant is
  // named and no fix is offered.
  return finding(fmt::format("link-outside-project:{}", rel), CheckSeverity::Warning, text,
                 "Dunmarrow reads and writes only inside the project folder, so it does not look at what this link "
                 "leads to and cannot create anything in its place. Replace the link with a folder or file inside "
                 "the project, or point it at one.",
                 {}, FixTier::Manual, std::nullopt);
}

uint32_t listing_size(const ProjectFolder& r, const fs::path& folder) {
  // Counts every entry, files and folders alike; a missing path, a link leading out, or a folder
  // that cannot be listed all give 0.
  if (!path_exists(r, folder)) return 0;
  return static_cast<uint32_t>(names_in(r, folder).size());
}

}  // namespace

std::vector<HealthSuggestion> run_health_rules(const fs::path& r) {
  const ProjectFolder folder = open_folder_as_given(r);
  // Five subjects are all the rules look at.
  return run_health_rules(folder, recent_commit_subjects(folder, 5));
}

std::vector<HealthSuggestion> run_health_rules(const fs::path& r, const std::optional<std::string>& recent_subjects) {
  return run_health_rules(open_folder_as_given(r), recent_subjects);
}

std::vector<HealthSuggestion> run_health_rules(const ProjectFolder& r,
                                               const std::optional<std::string>& recent_subjects) {
  // These bindings are constant expressions, so layout_of is evaluated at compile time for both.
  constexpr const AssistantLayout& claude = layout_of("claude");
  constexpr const AssistantLayout& cursor = layout_of("cursor");
  const Probe claude_md = probe(r, claude.instruction_file);
  const Probe cursorrules = probe(r, cursor.instruction_file);
  const Probe copilot = probe(r, layout_of("copilot").instruction_file);
  const Probe claude_dir = probe(r, claude.folder);
  const Probe cursor_dir = probe(r, cursor.folder);
  const bool has_claude_md = claude_md.exists;
  const bool has_cursorrules = cursorrules.exists;
  const bool has_claude = claude_dir.exists;
  // Any entry in the agents folder counts as a declared agent.
  const bool has_agents = listing_size(r, claude.agents_folder) > 0;
  const uint32_t skill_count = listing_size(r, claude.skills_folder);
  const bool has_cursor_dir = cursor_dir.exists;
  const bool has_cursor_any = has_cursorrules || has_cursor_dir;

  using S = CheckSeverity;
  std::vector<HealthSuggestion> out;
  // A link that leads out is reported as itself; the findings that would offer to make the
  // file or folder in its place are left out, since writing through it is refused.
  for (const Probe* p : {&claude_md, &cursorrules, &copilot, &claude_dir, &cursor_dir}) {
    if (p->link_outside) out.push_back(link_outside_finding(p->rel, *p->link_outside));
  }
  // A context file that is a link leading out already has its own finding, so that link alone
  // keeps no-project-context from firing.
  const bool any_context_link_outside = claude_md.link_outside || cursorrules.link_outside || copilot.link_outside;
  if (!has_claude_md && !has_cursorrules && !copilot.exists && !any_context_link_outside) {
    out.push_back(finding("no-project-context", S::Critical, "No project context file found",
                          "AI tools work significantly better with a project context file (CLAUDE.md, .cursorrules, "
                          "or .github/copilot-instructions.md) that describes your project.",
                          {"claude", "cursor", "copilot"}, FixTier::Auto,
                          "Generate a project context file based on your project structure"));
  }
  // A .claude that leads out makes has_claude false, and the link test here keeps no-claude-dir
  // away too; no-agents, no-skills and no-mcp-config also stay silent then.
  if (!has_claude && !claude_dir.link_outside) {
    out.push_back(finding("no-claude-dir", S::Warning, "No .claude directory",
                          "Claude Code skills and agents require a .claude directory. Without it, Claude operates "
                          "without project-specific skills.",
                          {"claude"}, FixTier::Auto, "Create .claude/skills/ and .claude/agents/ directories"));
  }
  if (has_claude && !has_agents) {
    out.push_back(finding("no-agents", S::Warning, "No agents declared",
                          "Agents allow Claude to perform multi-step autonomous workflows. Declaring agents improves "
                          "output quality for complex tasks.",
                          {"claude"}, FixTier::Auto, "Create a starter agent template"));
  }
  if (has_claude && skill_count == 0) {
    out.push_back(finding("no-skills", S::Warning, "No skills found",
                          "Skills teach AI tools how to perform specific tasks. Without skills, the AI relies on "
                          "generic knowledge.",
                          {"claude"}, FixTier::Auto, "Create .claude/skills/example/SKILL.md with a starter template"));
  }
  // Fires only when Claude has skills and Cursor has neither its instruction file nor its folder,
  // nor a link leading out in the folder's place.
  if (!has_cursor_dir && !cursor_dir.link_outside && has_claude && !has_cursorrules && skill_count > 0) {
    out.push_back(finding("cross-provider-gap-cursor", S::Info,
                          fmt::format("Claude has {} skills, but no Cursor rules configured", skill_count),
                          "You have Claude skills that could be synced to Cursor for consistent behavior across both "
                          "tools.",
                          {"claude", "cursor"}, FixTier::Guided, "Sync Claude skills to Cursor rules format"));
  }
  // path_exists also accepts a folder named .gitignore; read_head reads only regular files, so it
  // yields nothing and the finding fires. Only the first kMaxCarriedTextBytes are searched.
  if (path_exists(r, ".gitignore") && (has_claude || has_cursor_any)) {
    // Substring tests on the bytes; an unreadable file counts as empty.
    const std::string text = read_head(r, ".gitignore").value_or("");
    // Any occurrence matches, so a line such as !.claude or a comment naming .cursor also silences
    // the finding.
    if (text.find(".claude") == std::string::npos && text.find(".cursor") == std::string::npos) {
      out.push_back(finding("no-gitignore-ai", S::Info, "AI tool cache directories not in .gitignore",
                            "Consider adding AI tool cache directories to .gitignore to keep your repo clean.", {},
                            FixTier::Auto, "Add AI tool patterns to .gitignore"));
    }
  }
  // Each of the layout's MCP files is asked through the door; any one that is present, a folder
  // included, is enough.
  if (has_claude && std::none_of(claude.mcp_files.begin(), claude.mcp_files.end(),
                                 [&](std::string_view rel) { return path_exists(r, rel); })) {
    auto s = finding("no-mcp-config", S::Info, "No MCP configuration found",
                     "MCP servers extend AI tool capabilities with external integrations (databases, APIs). Consider "
                     "adding MCP configs if you use external services.",
                     {"claude"}, FixTier::Manual, std::nullopt);
    s.how_to_fix = mcp_how_to();
    out.push_back(std::move(s));
  }
  // No subjects: no .git, or git could not be started; the rule is skipped.
  if (recent_subjects && lacks_conventional_commits(*recent_subjects)) {
    out.push_back(finding("no-conventional-commits", S::Info, "Conventional Commits not detected",
                          "Using Conventional Commits (feat:, fix:, chore:) enables automatic changelog generation. "
                          "Dunmarrow can generate changelogs from conventional commit messages.",
                          {}, FixTier::Guided, "Write a .gitmessage template; you still run `git config` to wire it"));
  }
  if (has_cursorrules) {
    // Only a regular file has a size, so an instruction file that is a folder never triggers this.
    // The size shown is whole KiB rounded down: 50001 bytes passes the 50000 limit and shows as
    // 48KB.
    if (auto size = regular_file_size(r, cursor.instruction_file); size && *size > 50000) {
      out.push_back(finding("oversized-cursorrules", S::Warning, ".cursorrules file is very large",
                            fmt::format(".cursorrules is {}KB. Large rule files can slow down AI responses. Consider "
                                        "splitting into separate .cursor/rules/ files.",
                                        *size / 1024),
                            {"cursor"}, FixTier::Guided,
                            "Split .cursorrules into per-topic .cursor/rules/*.mdc files (preview before writing)"));
    }
  }
  // Needs some Claude or Cursor set-up and no Copilot file, nor a link leading out in its place.
  if ((has_claude || has_cursor_any) && !copilot.exists && !copilot.link_outside) {
    out.push_back(finding("no-copilot-instructions", S::Info, "No GitHub Copilot instructions configured",
                          "You have AI tools configured but no Copilot instructions. If you use GitHub Copilot, "
                          "adding instructions improves suggestion quality.",
                          {"copilot"}, FixTier::Auto, "Generate Copilot instructions from existing rules"));
  }
  return out;
}

HealthReport build_health_report(const fs::path& project_dir, std::string project_path_text,
                                 const std::optional<fs::path>& home) {
  // Opened where the path resolves, with no folder rule applied.
  return build_health_report(open_folder_as_given(project_dir), std::move(project_path_text), home);
}

HealthReport build_health_report(const ProjectFolder& project_dir, std::string project_path_text,
                                 const std::optional<fs::path>& home) {
  HealthReport report;
  report.project_path = std::move(project_path_text);
  // One git run serves both: the rules look at the first five of the last ten subjects.
  const auto subjects = recent_commit_subjects(project_dir, 10, {.home = home});
  // A nullopt from git skips only the commit rule; the other rules run as usual.
  report.suggestions = run_health_rules(project_dir, subjects);
  for (const auto& s : report.suggestions) {
    // Each finding adds one to exactly one of the three counts.
    switch (s.severity) {
      case CheckSeverity::Critical: ++report.critical_count; break;
      case CheckSeverity::Warning: ++report.warning_count; break;
      case CheckSeverity::Info: ++report.info_count; break;
    }
  }
  // The score uses the same subjects, so the report and the score rest on one git run.
  report.score = score_project_readiness(detect_project_signals(project_dir, subjects)).score;
  return report;
}

void to_json(Json& j, const FixTier& t) {
  // Any value other than Auto or Guided maps to manual.
  j = t == FixTier::Auto ? "auto" : t == FixTier::Guided ? "guided" : "manual";
}

void to_json(Json& j, const HowToFix& h) {
  j = Json::object();
  j["summary"] = h.summary;
  j["steps"] = h.steps;
  j["docs_url"] = h.docs_url;
}

void to_json(Json& j, const HealthSuggestion& s) {
  j = Json::object();
  j["rule_id"] = s.rule_id;
  j["severity"] = s.severity;
  j["title"] = s.title;
  j["description"] = s.description;
  j["affected_providers"] = s.affected_providers;
  j["fix_available"] = s.fix_available;
  j["fix_description"] = optional_json(s.fix_description);
  j["fix_tier"] = s.fix_tier;
  // how_to_fix is null unless set, which here happens only for no-mcp-config.
  j["how_to_fix"] = s.how_to_fix ? Json(*s.how_to_fix) : Json(nullptr);
}

void to_json(Json& j, const HealthReport& r) {
  j = Json::object();
  j["project_path"] = r.project_path;
  j["score"] = r.score;
  j["critical_count"] = r.critical_count;
  j["warning_count"] = r.warning_count;
  j["info_count"] = r.info_count;
  j["suggestions"] = r.suggestions;
}

HealthReport check_project_health(AppState& state, const std::string& project_path) {
  // The folder is judged by the application's folder rule before anything is read; the path text
  // is reported as given, and home is passed on to git.
  const ProjectFolder folder = open_checked_project(project_path, folder_rule_of(state));
  return build_health_report(folder, project_path, state.env().home);
}

}  // namespace dm::health
