/*
 * Detects which AI coding assistants a project folder is set up for, and scores its readiness out
 * of 100. detect_project_signals reads everything through the opened ProjectFolder: instruction
 * files at the root and in rule folders, tool markers, skill and agent folders, MCP and hook
 * settings, pre-commit, CI, test and lint files, .gitignore, and optionally ten commit subjects
 * from git. score_project_readiness turns those signals into seven capability scores whose maxima
 * add up to 100, ranked opportunities, a tier, a headline and a primary tool. The path overloads
 * open the folder as given and yield empty signals when it cannot be opened.
 */
#include "health/readiness.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/json_text.h"
#include "health/fs_probe.h"
#include "health/project_folder.h"
#include "health/text.h"
#include "util/assistant_layouts.h"
#include "util/folder_listing.h"
#include "util/frontmatter.h"
#include "util/git.h"
#include "util/log.h"
#include "util/utf8.h"

namespace dm::health {
namespace fs = std::filesystem;

// The target attached to the warning logged when a commit history cannot be read.
constexpr std::string_view kReadinessLogTarget = "vellomar_lib::health";

// The name is also the key passed to layout_of and the text written to JSON. The return after the
// switch is reached only for a value outside the enumerators.
std::string_view tool_name(ContextTool tool) {
  switch (tool) {
    case ContextTool::Claude: return "claude";
    case ContextTool::Cursor: return "cursor";
    case ContextTool::Windsurf: return "windsurf";
    case ContextTool::Copilot: return "copilot";
    case ContextTool::Codex: return "codex";
    case ContextTool::Gemini: return "gemini";
    case ContextTool::Aider: return "aider";
  }
  return "claude";
}

// Lower bounds are inclusive: 69 gives Practitioner and 70 gives Advanced. points_to_next uses the
// same bounds.
ReadinessTier readiness_tier(uint32_t score) {
  if (score >= 85) return {"elite", "Elite"};
  if (score >= 70) return {"advanced", "Advanced"};
  if (score >= 50) return {"practitioner", "Practitioner"};
  if (score >= 25) return {"apprentice", "Apprentice"};
  return {"getting_started", "Getting Started"};
}

namespace {

using T = ContextTool;

// A path relative to the project root, paired with the tool whose setup it shows.
struct PathTool {
  std::string_view rel;
  ContextTool tool;
};

// The order here sets the order of every PathTool list, and so the order of context_files.
constexpr std::array<ContextTool, 7> kTools = {T::Claude, T::Cursor, T::Windsurf, T::Copilot,
                                               T::Codex,  T::Gemini, T::Aider};

const AssistantLayout& layout(ContextTool tool) { return layout_of(tool_name(tool)); }

// For each tool in order, the layout paths `pick` gives, leaving out the empty ones.
template <typename Pick>
std::vector<PathTool> tool_paths(Pick pick) {
  std::vector<PathTool> out;
  for (ContextTool tool : kTools) {
    for (std::string_view rel : pick(layout(tool))) {
      // An empty layout field is dropped, so no check is ever made against an empty relative path.
      if (!rel.empty()) out.push_back({rel, tool});
    }
  }
  return out;
}

// Each tool's instruction file at the project's root.
const std::vector<PathTool> kRootContextFiles =
    tool_paths([](const AssistantLayout& l) { return std::array{l.instruction_file}; });
// Every file in these folders is read as a context file, and every entry counts towards
// skill_count.
const std::vector<PathTool> kRuleFolders =
    tool_paths([](const AssistantLayout& l) { return std::array{l.rules_folder}; });
// What shows a tool is set up: its instruction file, its own folder, its rules folder or its
// settings file.
const std::vector<PathTool> kToolMarkers = tool_paths([](const AssistantLayout& l) {
  // A tool with several of these present is still listed only once, because detect_project_signals
  // skips duplicates.
  return std::array{l.instruction_file, l.folder, l.rules_folder, l.config_file};
});

// Each word is matched as a substring of the lowercased body. The trailing spaces in "run " and
// "make " keep "runtime" and "makefile" from matching, and "## project" and "## rules" match
// Markdown headings.
constexpr std::array<std::string_view, 11> kBuildTestWords = {
    "build", "test", "run ", "npm", "pnpm", "yarn", "cargo", "make ", "compile", "dev server", "scripts"};
constexpr std::array<std::string_view, 8> kArchitectureWords = {"architect", "structure", "directory", "directories",
                                                                "layout",    "module",    "folder",    "## project"};
constexpr std::array<std::string_view, 8> kConventionWords = {"convention", "style", "guideline", "standard",
                                                              "naming",     "lint",  "format",    "## rules"};

// Only the first 64 names that names_in gives for a rule folder are read as context files.
constexpr size_t kRuleFolderLimit = 64;
// Oversized means 50001 bytes or more, so a file of exactly 50000 bytes is not oversized.
constexpr uint64_t kOversizedBytes = 50001;

// Plain substring search. The words are lowercase, so the text must be lowercased before it is
// passed in.
template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

bool exists_under(const ProjectFolder& root, std::string_view rel) {
  return path_exists(root, fs::path(std::string(rel)));
}

// The size is 0 when it cannot be read. Only the head of the file is read, and substance is the
// count of non-whitespace characters in the part context_body keeps, capped at UINT32_MAX. Unicode
// lowercasing lets "Build" or "STRUCTURE" match the keyword lists.
ContextFileSignal read_context_file(const ProjectFolder& root, const fs::path& file, std::string rel,
                                    ContextTool tool) {
  ContextFileSignal s;
  s.path = std::move(rel);
  s.tool = tool;
  s.size_bytes = regular_file_size(root, file).value_or(0);
  const std::string text = read_text_head(root, file).value_or("");
  const std::string_view body = context_body(text);
  s.substance_chars = static_cast<uint32_t>(std::min<size_t>(count_non_whitespace(body), UINT32_MAX));
  const std::string lower = lower_unicode(body);
  s.has_build_test = contains_any(lower, kBuildTestWords);
  s.has_architecture = contains_any(lower, kArchitectureWords);
  s.has_conventions = contains_any(lower, kConventionWords);
  return s;
}

// The number of names listed in the folder, counted without looking at what each entry is.
uint32_t count_entries(const ProjectFolder& root, std::string_view folder) {
  return static_cast<uint32_t>(names_in(root, fs::path(std::string(folder))).size());
}

// Gives nullopt when the head cannot be read. A parse error's text is discarded, and the result is
// whatever parse_json_text returns.
std::optional<Json> read_json(const ProjectFolder& root, std::string_view rel) {
  auto text = read_head(root, fs::path(std::string(rel)));
  if (!text) return std::nullopt;
  std::string error;
  return parse_json_text(*text, error);
}

// Adds up the sizes of the object values under three keys across six files. A server listed in two
// files, or under two keys, is counted twice. For example, two servers in .mcp.json plus one in
// .cursor/mcp.json give 3. A file that is not a JSON object is skipped.
uint32_t count_mcp_servers(const ProjectFolder& root) {
  static constexpr std::array<std::string_view, 6> kFiles = {
      ".mcp.json",        ".claude/mcp.json",      ".cursor/mcp.json",
      ".vscode/mcp.json", ".claude/settings.json", ".claude/settings.local.json"};
  uint32_t total = 0;
  for (std::string_view rel : kFiles) {
    auto j = read_json(root, rel);
    if (!j || !j->is_object()) continue;
    for (const char* key : {"mcpServers", "servers", "mcp"}) {
      auto it = j->find(key);
      if (it != j->end() && it->is_object()) total += static_cast<uint32_t>(it->size());
    }
  }
  return total;
}

// True at the first settings file whose "hooks" value is a non-empty object. An empty object does
// not count.
bool has_claude_hooks(const ProjectFolder& root) {
  for (const char* rel : {".claude/settings.json", ".claude/settings.local.json"}) {
    auto j = read_json(root, rel);
    if (!j || !j->is_object()) continue;
    auto it = j->find("hooks");
    if (it != j->end() && it->is_object() && !it->empty()) return true;
  }
  return false;
}

template <size_t N>
bool any_exists(const ProjectFolder& root, const std::array<std::string_view, N>& rels) {
  return std::any_of(rels.begin(), rels.end(), [&](std::string_view rel) { return exists_under(root, rel); });
}

// A test name must be a folder, so a plain file called "tests" is not enough. Config files only
// need to exist.
bool detect_tests(const ProjectFolder& root) {
  static constexpr std::array<std::string_view, 5> kFolders = {"tests", "test", "__tests__", "spec", "e2e"};
  static constexpr std::array<std::string_view, 8> kFiles = {
      "jest.config.js",       "jest.config.ts", "vitest.config.ts", "vitest.config.js",
      "playwright.config.ts", "pytest.ini",     "tox.ini",          "phpunit.xml"};
  for (std::string_view f : kFolders)
    if (is_folder(root, fs::path(std::string(f)))) return true;
  return any_exists(root, kFiles);
}

bool detect_lint_format(const ProjectFolder& root) {
  static constexpr std::array<std::string_view, 17> kFiles = {
      ".eslintrc",   ".eslintrc.js",     ".eslintrc.json",     ".eslintrc.cjs", "eslint.config.js", "eslint.config.mjs",
      ".prettierrc", ".prettierrc.json", "prettier.config.js", "biome.json",    ".editorconfig",    "ruff.toml",
      ".ruff.toml",  "rustfmt.toml",     ".rustfmt.toml",      ".golangci.yml", ".flake8"};
  return any_exists(root, kFiles);
}

// The fraction of subject lines that are conventional or merges: 7 of 10 gives 0.7. With no
// history or no lines it gives nullopt, and the commit row is then left out of the guardrails
// score rather than scored 0.
std::optional<float> commit_ratio(const std::optional<std::string>& subjects) {
  if (!subjects) return std::nullopt;
  const auto lines = text_lines(*subjects);
  if (lines.empty()) return std::nullopt;
  const auto matching = std::count_if(lines.begin(), lines.end(), is_conventional_subject_or_merge);
  return static_cast<float>(matching) / static_cast<float>(lines.size());
}

}  // namespace

std::optional<std::string> recent_commit_subjects(const ProjectFolder& root, int count, const GitOptions& git) {
  // git is never started when the root has no .git entry.
  if (!exists_under(root, ".git")) return std::nullopt;
  // git alone reads the repository: a file of it may be a FIFO, a loop of deltas or anything
  // else a hostile repository holds, and the runner's time limit and memory ceiling bound that.
  // It runs in the folder that was opened and judged.
  const ProcessResult run = run_git(root.real(), {"log", "--oneline", fmt::format("-{}", count), "--format=%s"}, git);
  if (!run.started || run.timed_out || run.output_truncated || run.signal != 0) {
    // Stopped by the runner or never run: no history, and the log says why.
    log::warn(kReadinessLogTarget, "no commit history for {}: {}", root.shown().string(), git_failure_text(run));
    return std::nullopt;
  }
  // Bytes that are not valid UTF-8 are handled by lossy_utf8 before the text is split into lines.
  return lossy_utf8(run.out);
}

namespace {

// Only ProjectFileError is turned into nullopt, so the path overloads give nothing instead of
// throwing. Other exceptions still propagate.
std::optional<ProjectFolder> try_open_as_given(const fs::path& root) {
  try {
    return open_folder_as_given(root);
  } catch (const ProjectFileError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> recent_commit_subjects(const fs::path& root, int count, const GitOptions& git) {
  const auto folder = try_open_as_given(root);
  return folder ? recent_commit_subjects(*folder, count, git) : std::nullopt;
}

ProjectSignals detect_project_signals(const ProjectFolder& root, const GitOptions& git) {
  // git is run once here for ten subjects, and its result goes into the detection below.
  return detect_project_signals(root, recent_commit_subjects(root, 10, git));
}

ProjectSignals detect_project_signals(const fs::path& root, const GitOptions& git) {
  const auto folder = try_open_as_given(root);
  // A folder that cannot be opened gives default signals, which score as no setup at all.
  return folder ? detect_project_signals(*folder, git) : ProjectSignals{};
}

ProjectSignals detect_project_signals(const fs::path& root, const std::optional<std::string>& last_ten_subjects) {
  const auto folder = try_open_as_given(root);
  return folder ? detect_project_signals(*folder, last_ten_subjects) : ProjectSignals{};
}

// Context files are collected from root instruction files first, then from rule folders, in tool
// order. A later tie in substance_chars therefore decides primary_tool.
ProjectSignals detect_project_signals(const ProjectFolder& root, const std::optional<std::string>& last_ten_subjects) {
  ProjectSignals s;
  for (const PathTool& f : kRootContextFiles) {
    const fs::path p{std::string(f.rel)};
    // Only regular files count; a folder that has an instruction file's name is skipped.
    if (is_regular(root, p)) s.context_files.push_back(read_context_file(root, p, std::string(f.rel), f.tool));
  }
  for (const PathTool& folder : kRuleFolders) {
    const fs::path dir{std::string(folder.rel)};
    auto names = names_in(root, dir);
    if (names.size() > kRuleFolderLimit) names.resize(kRuleFolderLimit);
    for (const std::string& name : names) {
      // Subfolders are skipped. The reported path joins the rule folder and the name, made valid
      // UTF-8 for display.
      if (!is_regular(root, dir / name)) continue;
      s.context_files.push_back(
          read_context_file(root, dir / name, fmt::format("{}/{}", folder.rel, lossy_utf8(name)), folder.tool));
    }
  }
  for (const PathTool& m : kToolMarkers) {
    if (exists_under(root, m.rel) &&
        std::find(s.tools_detected.begin(), s.tools_detected.end(), m.tool) == s.tools_detected.end())
      s.tools_detected.push_back(m.tool);
  }
  // Sorting by enum value makes the order independent of marker order, and puts the lowest
  // enumerator first for primary_tool.
  std::sort(s.tools_detected.begin(), s.tools_detected.end());

  const AssistantLayout& claude = layout(T::Claude);
  s.skill_count = count_entries(root, claude.skills_folder);
  // Skills are the entries of Claude's skills folder plus the entries of every rule folder, with
  // no 64-name limit. Three skills and two rule files give 5.
  for (const PathTool& folder : kRuleFolders) s.skill_count += count_entries(root, folder.rel);
  s.agent_count = count_entries(root, claude.agents_folder) + count_entries(root, claude.commands_folder);
  s.mcp_server_count = count_mcp_servers(root);
  s.has_hooks = has_claude_hooks(root);
  static constexpr std::array<std::string_view, 5> kPrecommit = {
      ".husky", ".pre-commit-config.yaml", ".pre-commit-config.yml", "lefthook.yml", ".lefthook.yml"};
  s.has_precommit = any_exists(root, kPrecommit);
  // CI counts when the workflows folder has any entry, or when either config file exists.
  s.has_ci = count_entries(root, ".github/workflows") > 0 || exists_under(root, ".gitlab-ci.yml") ||
             exists_under(root, ".circleci/config.yml");
  s.has_tests = detect_tests(root);
  s.has_lint_format = detect_lint_format(root);
  // AGENTS.md presence is taken from the Codex layout's instruction file.
  s.has_agents_md = exists_under(root, layout(T::Codex).instruction_file);

  std::vector<ContextTool> context_tools;
  for (const auto& f : s.context_files) context_tools.push_back(f.tool);
  std::sort(context_tools.begin(), context_tools.end());
  context_tools.erase(std::unique(context_tools.begin(), context_tools.end()), context_tools.end());
  // The number of distinct tools that own at least one context file. Portability needs 2 or more.
  s.context_tool_count = static_cast<uint32_t>(context_tools.size());
  s.has_oversized_context = std::any_of(s.context_files.begin(), s.context_files.end(),
                                        [](const ContextFileSignal& f) { return f.size_bytes >= kOversizedBytes; });

  // Plain substring tests on the bytes: a comment in another encoding does not hide a rule.
  const std::string gitignore = read_head(root, ".gitignore").value_or("");
  auto mentions = [&](std::string_view w) { return gitignore.find(w) != std::string::npos; };
  // Counts as covered when any one of the three patterns appears anywhere in .gitignore.
  s.gitignore_covers = mentions(".env") || mentions("settings.local") || mentions(".claude/");
  // Each secret file must be absent or mentioned. A .env with no ".env" substring in .gitignore
  // fails. Because the test is a substring, ".env.local" also counts as a mention.
  const bool secrets_covered =
      (!exists_under(root, ".env") || mentions(".env")) &&
      (!exists_under(root, ".claude/settings.local.json") || mentions("settings.local") || mentions(".claude/"));
  // A secret risk is reported only for projects where some AI tool was detected.
  s.secrets_unignored = !secrets_covered && !s.tools_detected.empty();
  s.commit_ratio = commit_ratio(last_ten_subjects);
  return s;
}

// ---- Scoring ----

namespace {

struct Capability {
  std::string_view id, label;
  uint32_t max;
};
// The maxima add up to 100 (28+20+14+12+12+8+6). The index of each entry is what capability()
// takes.
constexpr std::array<Capability, 7> kCapabilities = {{{"context", "Context & Instructions", 28},
                                                      {"guardrails", "Guardrails & Conventions", 20},
                                                      {"skills", "Reusable Skills", 14},
                                                      {"agents", "Specialized Agents", 12},
                                                      {"automation", "Automation & Hooks", 12},
                                                      {"mcp", "MCP & Integrations", 8},
                                                      {"portability", "Cross-tool Portability", 6}}};

// The short name used in headlines. Any unknown id falls back to a generic phrase.
std::string_view capability_phrase(std::string_view id) {
  if (id == "context") return "project context";
  if (id == "guardrails") return "guardrails";
  if (id == "skills") return "reusable skills";
  if (id == "agents") return "specialized agents";
  if (id == "automation") return "automation";
  if (id == "mcp") return "MCP integrations";
  if (id == "portability") return "cross-tool portability";
  return "your setup";
}

// Builds a score from kCapabilities[index]; the score functions must pass the matching index.
CapabilityScore capability(size_t index, uint32_t earned, std::string detail) {
  const Capability& c = kCapabilities[index];
  return CapabilityScore{std::string(c.id), std::string(c.label), earned, c.max, std::move(detail)};
}

Opportunity opportunity(std::string_view id, std::string_view title, uint32_t points, std::string_view cap,
                        CheckSeverity sev, std::string explanation) {
  return Opportunity{std::string(id), std::string(title), points, std::string(cap), sev, std::move(explanation)};
}

// Step tables for points. For example, 5 skills give 11 and 10 give 14; 3 agents give 9; 4 MCP
// servers give 6.
uint32_t skill_points(uint32_t n) { return n == 0 ? 0 : n == 1 ? 5 : n <= 3 ? 8 : n <= 9 ? 11 : 14; }
uint32_t agent_points(uint32_t n) { return n == 0 ? 0 : n == 1 ? 5 : n <= 4 ? 9 : 12; }
uint32_t automation_points(uint32_t n) { return n == 0 ? 0 : n == 1 ? 6 : n == 2 ? 9 : 12; }
uint32_t mcp_points(uint32_t n) { return n == 0 ? 0 : n <= 2 ? 4 : n <= 5 ? 6 : 8; }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Earned context is 12 for any context file, plus 6 when the richest has 400 or more substance
// characters, plus structure points (up to 10 across all files), for a maximum of 28. An oversized
// file caps structure at 4. With all three topics present that gives 12+6+4 = 22 and withholds 6.
void score_context(const ProjectSignals& s, std::vector<CapabilityScore>& caps, std::vector<Opportunity>& opps) {
  const auto& files = s.context_files;
  const bool any = !files.empty();
  uint32_t richest = 0;
  for (const auto& f : files) richest = std::max(richest, f.substance_chars);
  auto some = [&](bool ContextFileSignal::*flag) {
    return std::any_of(files.begin(), files.end(), [&](const ContextFileSignal& f) { return f.*flag; });
  };
  const bool build = some(&ContextFileSignal::has_build_test);
  const bool arch = some(&ContextFileSignal::has_architecture);
  const bool conv = some(&ContextFileSignal::has_conventions);
  const uint32_t structure = (build ? 4 : 0) + (arch ? 3 : 0) + (conv ? 3 : 0);
  const uint32_t counted = s.has_oversized_context ? std::min<uint32_t>(structure, 4) : structure;
  uint32_t earned = 0;
  if (any) earned = 12 + (richest >= 400 ? 6 : 0) + counted;
  caps.push_back(
      capability(0, earned, any ? fmt::format("context file present ({} chars)", richest) : "no project context file"));

  if (s.has_oversized_context) {
    // This can be 0 when structure is already 4 or less; the opportunity is still added with 0
    // points.
    const uint32_t withheld = structure - counted;
    opps.push_back(opportunity(
        "split-oversized-instruction", "Split your oversized rules file into focused, modular files", withheld,
        "context", CheckSeverity::Warning,
        fmt::format("Your rules file is past the size where models follow it reliably — {} structure point(s) "
                    "withheld until it's split.",
                    withheld)));
  }
  if (any && richest < 400) {
    opps.push_back(opportunity("thin-context", "Flesh out your context file with real project detail", 6, "context",
                               CheckSeverity::Warning,
                               fmt::format("Your richest context file has {} chars of substance — under the {}-char "
                                           "bar where files start carrying real signal.",
                                           richest, 400)));
  }
  // Structure is at most 10, so 9 or less means at least one topic is missing. This is skipped
  // when the file is oversized, because the split opportunity covers it.
  if (any && structure <= 9 && !s.has_oversized_context) {
    std::vector<std::string> missing;
    if (!build) missing.emplace_back("build/test commands (+4)");
    if (!arch) missing.emplace_back("architecture overview (+3)");
    if (!conv) missing.emplace_back("code conventions (+3)");
    opps.push_back(opportunity("context-structure", "Document build/test commands, architecture, and conventions",
                               10 - structure, "context", CheckSeverity::Info,
                               fmt::format("Your context file is missing: {}.", join(missing, ", "))));
  }
  // No context file at all: the whole 28 points are offered.
  if (!any) {
    opps.push_back(opportunity(
        "no-project-context",
        "Add a project context file (CLAUDE.md / AGENTS.md / .cursorrules) — the #1 lever for AI code quality", 28,
        "context", CheckSeverity::Critical,
        "No CLAUDE.md, AGENTS.md, or .cursorrules found anywhere in this repo — every AI session starts blind to "
        "your stack, commands, and conventions."));
  }
}

// Each row holds raw points. The total is scaled to 20, rounding half up. For example, tests 6 +
// lint 0 + commits 3 + gitignore 4 give e=13 and d=20, so (260+10)/20 = 13. The commit row appears
// only when there is a history, and the ignore row only when a tool is detected.
void score_guardrails(const ProjectSignals& s, std::vector<CapabilityScore>& caps, std::vector<Opportunity>& opps) {
  struct Row {
    std::string_view id, title;
    std::string explanation;
    uint32_t earned, max;
    CheckSeverity severity;
  };
  std::vector<Row> rows;
  rows.push_back({"add-tests", "Add a test setup so AI-generated code is actually verified",
                  "No test setup detected (test script, pytest, cargo test, …) — nothing verifies what the AI writes.",
                  s.has_tests ? 6u : 0u, 6, CheckSeverity::Critical});
  rows.push_back({"add-lint-format", "Add lint/format config to standardise AI output",
                  "No linter or formatter config found — style drifts a little with every AI edit.",
                  s.has_lint_format ? 5u : 0u, 5, CheckSeverity::Warning});
  if (s.commit_ratio) {
    const float r = *s.commit_ratio;
    // Ratio thresholds: 0.6 or more gives 5, 0.3 or more gives 3, anything above 0 gives 1. For
    // example, 0.5 gives 3.
    const uint32_t earned = r >= 0.6f ? 5 : r >= 0.3f ? 3 : r > 0.0f ? 1 : 0;
    const auto percent = static_cast<long long>(std::round(r * 100.0f));
    rows.push_back(
        {"conventional-commits", "Adopt Conventional Commits for clean history & changelogs",
         fmt::format("{}% of your recent commits follow the feat:/fix: pattern — 60% earns full points.", percent),
         earned, 5, CheckSeverity::Info});
  }
  if (!s.tools_detected.empty()) {
    // A secret risk replaces the ignore row and scores 0 of 4. Otherwise the row earns 4 when any
    // AI path is ignored, and 2 otherwise.
    if (s.secrets_unignored) {
      rows.push_back({"secret-leak-risk", "Secrets may be committed — git-ignore AI local/secret files now",
                      "Files that commonly hold secrets (.env, local AI configs) are not git-ignored in this repo.", 0,
                      4, CheckSeverity::Critical});
    } else {
      rows.push_back({"gitignore-ai-artifacts", "Add AI tool dirs to .gitignore to keep the repo clean",
                      "AI tool directories aren't fully covered by .gitignore — generated local files can slip into "
                      "commits.",
                      s.gitignore_covers ? 4u : 2u, 4, CheckSeverity::Info});
    }
  }
  uint32_t e = 0, d = 0;
  for (const Row& r : rows) {
    e += r.earned;
    d += r.max;
  }
  const uint32_t earned = d == 0 ? 0 : (e * 20 + d / 2) / d;
  caps.push_back(capability(1, earned, fmt::format("{}/{} applicable guardrails in place", e, d)));
  // An opportunity's points are the row's raw shortfall, not the scaled one. Missing lint offers 5
  // even though the capability is scaled to 20.
  for (const Row& r : rows)
    if (r.earned < r.max)
      opps.push_back(opportunity(r.id, r.title, r.max - r.earned, "guardrails", r.severity, r.explanation));
}

void score_rest(const ProjectSignals& s, std::vector<CapabilityScore>& caps, std::vector<Opportunity>& opps) {
  const uint32_t skills = skill_points(s.skill_count);
  caps.push_back(capability(2, skills, fmt::format("{} reusable skill(s)", s.skill_count)));
  // An opportunity is offered until the count reaches full points. Its points are the gap to the
  // capability's maximum.
  if (s.skill_count < 10) {
    const bool some = s.skill_count > 0;
    opps.push_back(opportunity(
        "add-reusable-skills",
        some ? "Grow your reusable skill library and keep it in sync across tools & projects"
             : "Add reusable skills so the AI knows your patterns — Dunmarrow syncs them across every tool & project",
        14 - skills, "skills", some ? CheckSeverity::Info : CheckSeverity::Warning,
        some ? fmt::format("{} reusable skill(s) found — 10+ earns full points here.", s.skill_count)
             : "No reusable skill files found in this project — every session re-teaches the AI your patterns from "
               "scratch."));
  }

  const uint32_t agents = agent_points(s.agent_count);
  caps.push_back(capability(3, agents, fmt::format("{} agent(s)", s.agent_count)));
  if (s.agent_count < 5) {
    opps.push_back(opportunity(
        "add-specialized-agents",
        "Add specialized agents for multi-step work — deploy & sync them across projects with Dunmarrow", 12 - agents,
        "agents", CheckSeverity::Info,
        fmt::format("{} agent definition(s) found — 5+ earns full points. Agents let you delegate review, testing, "
                    "and refactors.",
                    s.agent_count)));
  }

  std::vector<std::string> present, missing;
  const std::pair<bool, const char*> mechanisms[] = {
      {s.has_hooks, "editor hooks"}, {s.has_precommit, "pre-commit"}, {s.has_ci, "CI checks"}};
  // Splits the three mechanisms into present and missing, keeping the fixed order for the message.
  for (const auto& [on, name] : mechanisms) (on ? present : missing).emplace_back(name);
  const uint32_t count = static_cast<uint32_t>(present.size());
  const uint32_t automation = automation_points(count);
  caps.push_back(capability(4, automation, fmt::format("{} automation mechanism(s)", count)));
  if (count < 3) {
    opps.push_back(opportunity(
        "add-automation", "Automate format/lint/test on save or commit (hooks, pre-commit, or CI)", 12 - automation,
        "automation", CheckSeverity::Warning,
        count > 0 ? fmt::format("You have {}; missing {}.", join(present, " + "), join(missing, " and "))
                  : "No editor hooks, pre-commit, or CI checks detected — nothing runs automatically against AI "
                    "output."));
  }

  const uint32_t mcp = mcp_points(s.mcp_server_count);
  caps.push_back(capability(5, mcp, fmt::format("{} MCP server(s)", s.mcp_server_count)));
  if (s.mcp_server_count < 6) {
    opps.push_back(opportunity(
        "add-mcp", "Connect MCP servers (DB, GitHub, docs) to extend what the AI can do", 8 - mcp, "mcp",
        CheckSeverity::Info,
        s.mcp_server_count > 0 ? fmt::format("{} MCP server(s) configured — 6+ earns full points.", s.mcp_server_count)
                               : "No MCP config found — the AI can't reach your database, GitHub, or docs directly."));
  }

  // Starts at 6 and loses 3 for a missing AGENTS.md and 3 for fewer than two context tools.
  uint32_t portability = 6;
  if (!s.has_agents_md) portability -= 3;
  if (s.context_tool_count < 2) portability -= 3;
  caps.push_back(capability(6, portability, s.has_agents_md ? "AGENTS.md present" : "no universal context file"));
  // Offered only when tool-specific context files exist, since with none the whole context
  // opportunity applies.
  if (!s.context_files.empty() && !s.has_agents_md) {
    opps.push_back(opportunity("add-agents-md", "Add AGENTS.md — the universal context file every AI tool reads", 3,
                               "portability", CheckSeverity::Info,
                               "You maintain tool-specific instruction files but no AGENTS.md — the vendor-neutral "
                               "file every tool understands."));
  }
}

// The same bounds as readiness_tier. For example, 62 needs 8 more; Elite needs 0.
uint32_t points_to_next(uint32_t score) {
  if (score < 25) return 25 - score;
  if (score < 50) return 50 - score;
  if (score < 70) return 70 - score;
  if (score < 85) return 85 - score;
  return 0;
}

}  // namespace

ReadinessScore score_project_readiness(const ProjectSignals& s) {
  ReadinessScore r;
  // The three calls must run in this order, so that capabilities line up with kCapabilities.
  score_context(s, r.capabilities, r.opportunities);
  score_guardrails(s, r.capabilities, r.opportunities);
  score_rest(s, r.capabilities, r.opportunities);
  // Lower severity values come first, then higher points. Stable sorting keeps ties in the order
  // they were added.
  std::stable_sort(r.opportunities.begin(), r.opportunities.end(), [](const Opportunity& a, const Opportunity& b) {
    if (a.severity != b.severity) return a.severity < b.severity;
    return a.points > b.points;
  });

  uint32_t sum = 0;
  for (const auto& c : r.capabilities) sum += c.earned;
  r.score = std::min<uint32_t>(sum, 100);
  const ReadinessTier tier = readiness_tier(sum);
  r.tier = tier.label;
  r.tier_id = tier.id;
  r.points_to_next_tier = points_to_next(r.score);
  for (const auto& c : r.capabilities)
    if (c.max > 0 && c.earned * 100 >= c.max * 80) r.strengths.push_back(c.label);
  r.tools_detected = s.tools_detected;

  const Opportunity* win = nullptr;
  // The opportunity with the most points; ties go to the last one in sorted order.
  for (const auto& o : r.opportunities)
    if (!win || o.points >= win->points) win = &o;

  if (sum == 0) {
    r.headline = "No AI setup detected yet — a few small files unlock big gains.";
  } else if (!r.strengths.empty() && win) {
    r.headline = fmt::format("{} is solid — your biggest win is {} (+{} pts).", r.strengths.front(),
                             capability_phrase(win->capability), win->points);
  } else if (!r.strengths.empty()) {
    r.headline = fmt::format("{} setup — {} leads, with little left to add.", r.tier, r.strengths.front());
  } else if (win) {
    r.headline =
        fmt::format("{} setup. Start here: {} (+{} pts).", r.tier, capability_phrase(win->capability), win->points);
  } else {
    r.headline = fmt::format("{} setup.", r.tier);
  }

  // The richest context file names the primary tool, and ties go to the later file. Without
  // context files, the first detected tool in enum order is used.
  const ContextFileSignal* richest = nullptr;
  for (const auto& f : s.context_files)
    if (!richest || f.substance_chars >= richest->substance_chars) richest = &f;
  if (richest)
    r.primary_tool = richest->tool;
  else if (!s.tools_detected.empty())
    r.primary_tool = s.tools_detected.front();
  return r;
}

void to_json(Json& j, const ContextTool& t) { j = std::string(tool_name(t)); }

void to_json(Json& j, const CapabilityScore& c) {
  j = Json::object();
  j["id"] = c.id;
  j["label"] = c.label;
  j["earned"] = c.earned;
  j["max"] = c.max;
  j["detail"] = c.detail;
}

void to_json(Json& j, const Opportunity& o) {
  j = Json::object();
  j["rule_id"] = o.rule_id;
  j["title"] = o.title;
  j["points"] = o.points;
  j["capability"] = o.capability;
  j["severity"] = o.severity;
  j["explanation"] = o.explanation;
}

void to_json(Json& j, const ReadinessScore& r) {
  j = Json::object();
  j["tier"] = r.tier;
  j["tier_id"] = r.tier_id;
  j["headline"] = r.headline;
  j["capabilities"] = r.capabilities;
  j["opportunities"] = r.opportunities;
  j["strengths"] = r.strengths;
  j["tools_detected"] = r.tools_detected;
  j["score"] = r.score;
  j["points_to_next_tier"] = r.points_to_next_tier;
  // Written as null when no tool was found.
  j["primary_tool"] = r.primary_tool ? Json(std::string(tool_name(*r.primary_tool))) : Json(nullptr);
}

}  // namespace dm::health
