/*
 * Audits how a project's AI-assistant context files are set up, reading everything through a
 * ProjectFolder. provider_compatibility scores four providers by file-presence checks.
 * rule_activation lists skills, agents, Cursor and Windsurf rules and Copilot instructions, with
 * the activation mode read from each file's frontmatter. context_audit joins both with the
 * collected context files into issues, recommendations, per-file risk flags, duplicate groups,
 * per-provider counts, a summary and a readiness score. The path overloads open the folder as
 * given. The AppState commands open a project checked against the app's folder rule.
 */
#include "health/context_audit.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>

#include "context/context_files.h"
#include "health/fs_probe.h"
#include "health/project_folder.h"
#include "health/text.h"
#include "util/folder_listing.h"
#include "util/frontmatter.h"
#include "util/path_guard.h"
#include "util/project_files.h"

namespace dm::health {
namespace fs = std::filesystem;

namespace {

// 120 days in seconds (10368000); a context file modified longer ago than this is flagged stale.
constexpr int64_t kStaleSeconds = 120LL * 24 * 3600;
// Context files strictly larger than this many bytes are flagged oversized and raise a warning.
constexpr uint64_t kHeavyContextBytes = 60000;

// Strips one matching pair of outer quotes: double quotes always, single quotes only when
// single_too is set. For example, "a" becomes a, while 'a' is kept as written unless single_too is
// set.
std::string unquote(std::string_view v, bool single_too) {
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (single_too && v.front() == '\'' && v.back() == '\'')))
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// One rule file found by rule_files. stem is the file name without its extension and serves as the
// rule's display name.
struct RuleFile {
  std::string rel;  // relative to the project
  fs::path file;    // the same, as a path below the project folder
  std::string stem;
};

// The regular files of a folder with an extension, one level deep, sorted by path.
std::vector<RuleFile> rule_files(const ProjectFolder& root, std::string_view folder, std::string_view ext) {
  std::vector<RuleFile> out;
  const fs::path dir{std::string(folder)};
  for (const std::string& text : names_in(root, dir)) {
    const fs::path name{text};
    // The extension must match exactly, case included, and only regular files count.
    if (name.extension().native() != ext || !is_regular(root, dir / name)) continue;
    out.push_back({fmt::format("{}/{}", folder, display_path(name)), dir / name, display_path(name.stem())});
  }
  return out;
}

// Searches only the text that read_head returns. An unreadable file counts as not containing the
// needle.
bool text_contains(const ProjectFolder& root, const fs::path& file, std::string_view needle) {
  const auto text = read_head(root, file);
  return text && text->find(needle) != std::string::npos;
}

ProviderCheck check(std::string_view label, std::string_view path, bool ok, CheckSeverity sev, std::string_view message,
                    std::optional<std::string> fix = std::nullopt) {
  return ProviderCheck{std::string(label), std::string(path), ok, sev, std::string(message), std::move(fix)};
}

// score is the share of passing checks, floored to a whole percent. For example, 2 of 3 gives 66
// and status partial, 3 of 3 gives 100 and ready, and none gives missing. An empty check list
// scores 0 and is missing.
ProviderCompatibility provider_row(std::string_view id, std::string_view name, std::vector<ProviderCheck> checks) {
  ProviderCompatibility p{std::string(id), std::string(name), "", 0, std::move(checks)};
  const auto ok = static_cast<uint32_t>(std::count_if(p.checks.begin(), p.checks.end(), [](auto& c) { return c.ok; }));
  p.score = p.checks.empty() ? 0 : ok * 100 / static_cast<uint32_t>(p.checks.size());
  p.status = p.score == 100 ? "ready" : ok > 0 ? "partial" : "missing";
  return p;
}

std::optional<std::string> text_of(const ProjectFolder& root, const fs::path& file) {
  return read_text_head(root, file);
}

}  // namespace

// Returns the first line's value whose key, the trimmed text before the first colon, equals field.
// Colons inside the value are therefore kept. For example, description: "Use: tests" yields Use:
// tests.
std::optional<std::string> frontmatter_field(std::string_view text, std::string_view field) {
  // The block ends at a line of its own: "---" inside a value (a description) is text.
  const auto pieces = frontmatter_splitn(text);
  // At least three pieces are needed (text before the block, the block itself, text after);
  // otherwise there is no closed frontmatter block.
  if (pieces.size() < 3) return std::nullopt;
  for (std::string_view line : text_lines(pieces[1])) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trim_unicode(line.substr(0, colon)) != field) continue;
    std::string value = unquote(trim_unicode(line.substr(colon + 1)), false);
    // An empty value ends the search as absent, even if a later line repeats the key.
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::vector<std::string> frontmatter_globs(std::string_view text) {
  std::vector<std::string> out;
  const auto raw = frontmatter_field(text, "globs");
  if (!raw) return out;
  std::string_view v = *raw;
  while (!v.empty() && (v.front() == '[' || v.front() == ']')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '[' || v.back() == ']')) v.remove_suffix(1);
  size_t start = 0;
  // Using <= lets the last item, which has no trailing comma, be read. After it, start passes the
  // end and the loop stops; an empty value yields nothing.
  while (start <= v.size()) {
    size_t end = v.find(',', start);
    if (end == std::string_view::npos) end = v.size();
    std::string part = unquote(trim_unicode(v.substr(start, end - start)), true);
    if (!part.empty()) out.push_back(std::move(part));
    start = end + 1;
  }
  return out;
}

// Always returns four rows in a fixed order: claude, cursor, windsurf, copilot. Each check is ok
// when its file or folder condition holds. The legacy-path checks pass when the path is absent.
std::vector<ProviderCompatibility> provider_compatibility(const ProjectFolder& r) {
  using S = CheckSeverity;
  std::vector<ProviderCompatibility> rows;

  const fs::path agents = ".claude/agents";
  bool agent_md = false, legacy_agent = false;
  for (const std::string& text : names_in(r, agents)) {
    const fs::path name{text};
    // agent_md needs any regular .md file directly in the agents folder. legacy_agent is set by
    // any entry holding an AGENT.md.
    if (name.extension() == ".md" && is_regular(r, agents / name)) agent_md = true;
    if (path_exists(r, agents / name / "AGENT.md")) legacy_agent = true;
  }
  rows.push_back(provider_row("claude", "Claude Code",
                              {check("Project context", "CLAUDE.md", path_exists(r, "CLAUDE.md"), S::Critical,
                                     "Claude needs a project context file.", "no-project-context"),
                               check("Skills directory", ".claude/skills", path_exists(r, ".claude/skills"), S::Warning,
                                     "Claude skills load from .claude/skills/<name>/SKILL.md.", "no-claude-dir"),
                               check("Agent files", ".claude/agents/*.md", agent_md, S::Warning,
                                     "Claude agents should be files under .claude/agents.", "no-agents"),
                               check("No legacy agent folders", ".claude/agents/*/AGENT.md", !legacy_agent, S::Info,
                                     "Move legacy AGENT.md folders to .claude/agents/<name>.md.")}));

  const auto mdc = rule_files(r, ".cursor/rules", ".mdc");
  // Every .mdc file must mention at least one metadata key anywhere in its text head, not
  // necessarily inside frontmatter. With no .mdc files at all, the check fails.
  const bool mdc_metadata = !mdc.empty() && std::all_of(mdc.begin(), mdc.end(), [&](const RuleFile& f) {
    return text_contains(r, f.file, "description:") || text_contains(r, f.file, "alwaysApply:") ||
           text_contains(r, f.file, "globs:");
  });
  rows.push_back(provider_row(
      "cursor", "Cursor",
      {check("Rule directory", ".cursor/rules", path_exists(r, ".cursor/rules"), S::Warning,
             "Cursor project rules load from .cursor/rules/*.mdc.", "cross-provider-gap-cursor"),
       check("MDC rules", ".cursor/rules/*.mdc", !mdc.empty(), S::Warning,
             "At least one .mdc rule gives Cursor project-specific behavior.", "cross-provider-gap-cursor"),
       check("Cursor metadata", "description/globs/alwaysApply", mdc_metadata, S::Warning,
             "Cursor rules should include documented activation metadata.")}));

  const auto wmd = rule_files(r, ".windsurf/rules", ".md");
  // Same rule as the Cursor metadata check: every Windsurf rule must contain trigger:, and an
  // empty folder fails.
  const bool triggers = !wmd.empty() && std::all_of(wmd.begin(), wmd.end(), [&](const RuleFile& f) {
    return text_contains(r, f.file, "trigger:");
  });
  rows.push_back(provider_row("windsurf", "Windsurf",
                              {check("Rule directory", ".windsurf/rules", path_exists(r, ".windsurf/rules"), S::Warning,
                                     "Windsurf project rules load from .windsurf/rules/*.md."),
                               check("Markdown rules", ".windsurf/rules/*.md", !wmd.empty(), S::Warning,
                                     "At least one Windsurf rule should exist."),
                               check("Activation trigger", "trigger frontmatter", triggers, S::Warning,
                                     "Windsurf rules should declare a trigger.")}));

  rows.push_back(provider_row(
      "copilot", "GitHub Copilot",
      {check("Repo instructions", ".github/copilot-instructions.md", path_exists(r, ".github/copilot-instructions.md"),
             S::Warning, "GitHub Copilot reads repo instructions from .github/copilot-instructions.md.",
             "no-copilot-instructions"),
       check("Prompt files directory", ".github/instructions", path_exists(r, ".github/instructions"), S::Info,
             "Optional .github/instructions/*.instructions.md files can scope guidance by path."),
       check("No legacy path", ".github/copilot/instructions.md", !path_exists(r, ".github/copilot/instructions.md"),
             S::Info, "The .github/copilot/instructions.md path is not the canonical repo instructions file.")}));
  return rows;
}

namespace {

// Folders below .claude/skills the walk goes into at most.
constexpr size_t kSkillWalkDepth = 32;

// Every SKILL.md below the folder `skills` of the project (a file link inside the project
// counts), depth first in name order, through the door. Linked folders are never entered, and
// a folder the walk is already inside is not entered again, so a link loop (or a folder swapped
// for one) cannot trap the walk.
std::vector<fs::path> skill_files(const ProjectFolder& root, const fs::path& skills) {
  // One open folder on the walk: its descriptor, its path below the project, its listing, the
  // index of the next entry, and its device and inode, used to spot loops.
  struct Frame {
    UniqueFd fd;
    fs::path rel;
    std::vector<ListedEntry> entries;
    size_t next = 0;
    std::pair<dev_t, ino_t> identity;
  };
  auto identity_of = [](int fd) {
    struct stat st {};
    // An fstat failure gives the identity (0, 0).
    return ::fstat(fd, &st) == 0 ? std::pair(st.st_dev, st.st_ino) : std::pair<dev_t, ino_t>(0, 0);
  };
  std::vector<fs::path> out;
  std::vector<Frame> stack;
  try {
    // If the top folder cannot be opened or listed, there are no skill files and the result is
    // empty.
    UniqueFd top = root.open_folder(skills, false);
    auto entries = root.list_open(top.get(), skills);
    const auto identity = identity_of(top.get());
    stack.push_back({std::move(top), skills, std::move(entries), 0, identity});
  } catch (const ProjectFileError&) {
    return out;
  }
  while (!stack.empty()) {
    // frame and entry are references into stack and its listing, so nothing reads them after a
    // push that may reallocate.
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      // Popping a finished frame closes its descriptor through UniqueFd.
      stack.pop_back();
      continue;
    }
    const ListedEntry& entry = frame.entries[frame.next++];
    const fs::path rel = frame.rel / entry.name;
    // An entry named SKILL.md is never descended into. It is kept only when stat_in reports a
    // regular file.
    if (entry.name == "SKILL.md") {
      if (root.stat_in(frame.fd.get(), frame.rel.native(), entry.name).kind == EntryKind::Regular) out.push_back(rel);
      continue;
    }
    // The skills folder itself is the first frame, so the walk goes at most 31 folders below it.
    if (entry.kind != EntryKind::Folder || stack.size() >= kSkillWalkDepth) continue;
    try {
      UniqueFd child = root.open_child_folder(frame.fd.get(), frame.rel.native(), entry.name, false);
      const auto identity = identity_of(child.get());
      // The child's descriptor is dropped when the folder is already open somewhere on the stack.
      if (std::any_of(stack.begin(), stack.end(), [&](const Frame& f) { return f.identity == identity; })) continue;
      auto entries = root.list_open(child.get(), rel);
      stack.push_back({std::move(child), rel, std::move(entries), 0, identity});
    } catch (const ProjectFileError&) {
      // a folder that cannot be opened or listed is passed over
    }
  }
  return out;
}

std::string relative_text(const fs::path& p, const fs::path& root) {
  const fs::path rel = p.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return display_path(p);
  return display_path(rel);
}

}  // namespace

// Lists one row per skill, agent, Cursor rule, Windsurf rule and Copilot instructions file. Only
// the Cursor manual fallback and Windsurf files without trigger: get Warning status; all other
// rows get Info.
std::vector<RuleActivation> rule_activation(const ProjectFolder& r) {
  std::vector<RuleActivation> rows;
  for (const fs::path& file : skill_files(r, ".claude/skills")) {
    // An unreadable skill gets empty text, so its trigger falls back to the default description.
    const std::string text = text_of(r, file).value_or("");
    const std::string folder = display_path(file.parent_path().filename());
    rows.push_back({"claude",
                    folder.empty() ? "skill" : folder,
                    display_path(file),
                    "model_decision",
                    frontmatter_field(text, "description").value_or("Skill description match"),
                    {},
                    CheckSeverity::Info,
                    "Claude loads project skills from .claude/skills and chooses relevant skills by description."});
  }
  for (const RuleFile& f : rule_files(r, ".claude/agents", ".md")) {
    rows.push_back({"claude",
                    f.stem.empty() ? "agent" : f.stem,
                    f.rel,
                    "manual_or_delegated",
                    "agent name or delegation",
                    {},
                    CheckSeverity::Info,
                    "Claude agents are available by name and may be delegated to for specialized work."});
  }
  // Activation mode by precedence: alwaysApply exactly "true", then any globs, then a description,
  // then a manual fallback that warns. For example, a rule with both globs and a description
  // counts as matching_files.
  for (const RuleFile& f : rule_files(r, ".cursor/rules", ".mdc")) {
    const std::string text = text_of(r, f.file).value_or("");
    const auto always = frontmatter_field(text, "alwaysApply");
    const auto globs = frontmatter_globs(text);
    const auto description = frontmatter_field(text, "description");
    RuleActivation row{"cursor",
                       f.stem.empty() ? "rule" : f.stem,
                       f.rel,
                       "",
                       "",
                       globs,
                       CheckSeverity::Info,
                       "Cursor uses rule metadata to decide whether a .mdc file is always on, file-scoped, or selected "
                       "by the model."};
    if (always == "true") {
      row.activation = "always";
      row.trigger = "alwaysApply: true";
    } else if (!globs.empty()) {
      row.activation = "matching_files";
      std::string joined;
      for (const auto& g : globs) joined += (joined.empty() ? "" : ", ") + g;
      row.trigger = joined;
    } else if (description) {
      row.activation = "model_decision";
      row.trigger = *description;
    } else {
      row.activation = "manual_or_unknown";
      row.trigger = "manual";
      row.status = CheckSeverity::Warning;
    }
    rows.push_back(std::move(row));
  }
  for (const RuleFile& f : rule_files(r, ".windsurf/rules", ".md")) {
    const std::string text = text_of(r, f.file).value_or("");
    const auto trigger = frontmatter_field(text, "trigger");
    // Activation and trigger are both the trigger value, or missing. Status checks the raw text
    // for trigger:, so an empty trigger: line shows missing but keeps Info status.
    rows.push_back({"windsurf", f.stem.empty() ? "rule" : f.stem, f.rel, trigger.value_or("missing"),
                    trigger.value_or("missing"), frontmatter_globs(text),
                    text.find("trigger:") != std::string::npos ? CheckSeverity::Info : CheckSeverity::Warning,
                    "Windsurf rules activate from their trigger frontmatter, with globs used for file-scoped rules."});
  }
  if (path_exists(r, ".github/copilot-instructions.md")) {
    rows.push_back({"copilot",
                    "copilot-instructions",
                    ".github/copilot-instructions.md",
                    "repo_context",
                    "Copilot Chat, coding, and review in this repository",
                    {},
                    CheckSeverity::Info,
                    "GitHub Copilot reads this repository-level instruction file as persistent context."});
  }
  // The stable sort orders rows by provider, then path, and keeps rows with equal keys in
  // collection order.
  std::stable_sort(rows.begin(), rows.end(), [](const RuleActivation& a, const RuleActivation& b) {
    return std::tie(a.provider, a.path) < std::tie(b.provider, b.path);
  });
  return rows;
}

namespace {

// Converts a file time to UtcTime; a missing time stays missing.
std::optional<UtcTime> utc_time(const std::optional<struct timespec>& t) {
  if (!t) return std::nullopt;
  return UtcTime{static_cast<int64_t>(t->tv_sec), static_cast<uint32_t>(t->tv_nsec)};
}

// True when then is strictly more than seconds before now, to the nanosecond. A time in the future
// is never older.
bool older_than(UtcTime then, UtcTime now, int64_t seconds) {
  const int64_t diff = now.seconds - then.seconds;
  return diff > seconds || (diff == seconds && now.nanos > then.nanos);
}

// A short label for how each provider loads context; providers not listed get detected.
std::string_view load_mode(std::string_view provider) {
  if (provider == "claude") return "description/manual";
  if (provider == "cursor") return "metadata/globs";
  if (provider == "windsurf") return "trigger/globs";
  if (provider == "copilot") return "repo context";
  return "detected";
}

// Counts distinct phrases, not occurrences, and needs two of them. For example, "Always test.
// Never push." qualifies, while "Never x. Never y." does not. Each phrase needs its trailing
// space, so one at the very end of a line is missed.
bool strong_directives(const std::string& content) {
  const std::string lower = lower_unicode(content);
  int found = 0;
  for (std::string_view phrase : {"always ", "never ", "must ", "do not ", "don't "})
    if (lower.find(phrase) != std::string::npos) ++found;
  return found >= 2;
}

// Two files whose lines differ only in case, surrounding white space, blank lines or lines
// starting with --- (frontmatter fences included) give the same key.
std::string normalized_for_duplicates(const std::string& content) {
  // Lower-casing leaves white space alone, so the whole text is lower-cased once.
  const std::string lower = lower_unicode(content);
  std::string out;
  for (std::string_view line : text_lines(lower)) {
    const std::string_view trimmed = trim_unicode(line);
    if (trimmed.empty() || trimmed.starts_with("---")) continue;
    if (!out.empty()) out.push_back('\n');
    out += trimmed;
  }
  return out;
}

// Joins the parts with sep between them; an empty list gives "".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

// These overloads open root as given and run the ProjectFolder forms.
std::vector<ProviderCompatibility> provider_compatibility(const fs::path& root) {
  return provider_compatibility(open_folder_as_given(root));
}

std::vector<RuleActivation> rule_activation(const fs::path& root) {
  return rule_activation(open_folder_as_given(root));
}

AiContextAudit context_audit(const fs::path& root, std::string project_path, UtcTime now,
                             const std::optional<fs::path>& home) {
  return context_audit(open_folder_as_given(root), std::move(project_path), now, home);
}

// Issues come from failing provider checks, warning-level activations, oversized files and
// duplicate groups. Stale files raise only a recommendation. The readiness score is computed
// separately from project signals.
AiContextAudit context_audit(const ProjectFolder& r, std::string project_path, UtcTime now,
                             const std::optional<fs::path>& home) {
  AiContextAudit a;
  a.project_path = std::move(project_path);
  // The project name is the shown folder's name, or Project when none can be taken from it.
  a.project_name = folder_name(r.shown()).value_or("Project");
  const auto providers = provider_compatibility(r);
  const auto activations = rule_activation(r);
  // Reached through the door, so the audit reads no file a link smuggles in from outside.
  const std::vector<ArtifactContent> files = collect_context_files(r);

  // Each failing check becomes an issue, and a provider with any failures gets one recommendation
  // listing their paths. For example, a project with no .cursor/rules fails all three Cursor
  // checks, giving three issues and one recommendation counting 3 checks.
  for (const auto& p : providers) {
    std::vector<std::string> failing_paths;
    for (const auto& c : p.checks) {
      if (c.ok) continue;
      a.issues.push_back({fmt::format("provider-{}-{}", p.provider, slugify(c.label)), c.severity, "provider_setup",
                          fmt::format("{} is missing {}", p.display_name, c.label), c.message, p.provider, c.path});
      failing_paths.push_back(c.path);
    }
    if (!failing_paths.empty()) {
      a.recommendations.push_back(
          {fmt::format("Finish {} setup", p.display_name),
           fmt::format("{} unresolved setup check(s) keep this provider from loading context predictably.",
                       failing_paths.size()),
           "Open Health fixes", failing_paths});
    }
  }
  // Only Warning or Critical activation rows become issues.
  for (const auto& row : activations) {
    if (row.status == CheckSeverity::Info) continue;
    a.issues.push_back({fmt::format("activation-{}-{}", row.provider, slugify(row.path)), row.status, "activation",
                        fmt::format("{} may not load predictably", row.name), row.reason, row.provider, row.path});
  }

  std::vector<std::string> stale_paths;
  for (const auto& f : files) {
    AiContextArtifactAudit audit;
    // Strips the 7-character _legacy suffix, so claude_legacy files count toward claude in the
    // per-provider counts.
    audit.provider = f.provider.ends_with("_legacy") ? f.provider.substr(0, f.provider.size() - 7) : f.provider;
    audit.artifact_type = f.artifact_type;
    audit.path = relative_text(fs::path(f.path), r.shown());
    audit.size_bytes = f.size_bytes;
    const auto modified = utc_time(f.modified);
    if (modified) audit.modified_at = format_rfc3339(*modified);
    audit.load_mode = load_mode(audit.provider);
    if (f.size_bytes > kHeavyContextBytes) {
      audit.risk_flags.emplace_back("oversized");
      a.issues.push_back({fmt::format("oversized-{}", slugify(audit.path)), CheckSeverity::Warning, "context_weight",
                          "Context file is heavy",
                          "Large context files are more likely to bury the useful instruction under noise.",
                          audit.provider, audit.path});
    }
    if (modified && older_than(*modified, now, kStaleSeconds)) {
      audit.risk_flags.emplace_back("stale");
      stale_paths.push_back(audit.path);
    }
    if (strong_directives(f.content)) audit.risk_flags.emplace_back("strong_directives");
    // Exactly one artifact is pushed per file, in order, so a.artifacts[i] below matches files[i].
    a.artifacts.push_back(std::move(audit));
  }

  // Duplicates: files whose normalised text is the same; a path collected twice counts once.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  std::map<std::string, size_t> group_of;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string key = normalized_for_duplicates(files[i].content);
    if (key.empty()) continue;
    auto [it, fresh] = group_of.emplace(key, groups.size());
    if (fresh) groups.push_back({std::move(key), {}});
    auto& paths = groups[it->second].second;
    if (std::find(paths.begin(), paths.end(), a.artifacts[i].path) == paths.end()) paths.push_back(a.artifacts[i].path);
  }
  for (const auto& [key, paths] : groups) {
    // Only groups with at least two distinct paths raise an Info issue and a consolidation
    // recommendation.
    if (paths.size() < 2) continue;
    a.issues.push_back({fmt::format("duplicate-{}", slugify(paths.front())), CheckSeverity::Info, "duplication",
                        "Duplicate context detected",
                        "The same instruction appears in multiple files. Keep one source of truth and compile outward.",
                        std::nullopt, join(paths, ", ")});
    a.recommendations.push_back({"Collapse duplicate instructions",
                                 "Duplicate context increases drift risk because one copy is usually edited while the "
                                 "other goes stale.",
                                 "Consolidate in Library", paths});
  }

  std::vector<std::string> file_providers;
  for (const auto& art : a.artifacts) file_providers.push_back(art.provider);
  std::sort(file_providers.begin(), file_providers.end());
  file_providers.erase(std::unique(file_providers.begin(), file_providers.end()), file_providers.end());
  // Fires when two or more files all belong to a single provider. For example, CLAUDE.md plus a
  // Claude skill triggers the cross-provider recommendation.
  if (file_providers.size() < 2 && files.size() >= 2) {
    a.recommendations.push_back({"Compile context across providers",
                                 "This project has context, but it is concentrated in one provider. Cross-provider "
                                 "coverage makes behavior consistent.",
                                 "Open compatibility validator",
                                 {}});
  }
  if (!stale_paths.empty()) {
    a.recommendations.push_back({"Review stale context",
                                 "Older context can encode decisions that no longer match the codebase.",
                                 "Review old files", stale_paths});
  }

  // One audit per provider row, counting the artifacts and activations whose provider equals it
  // exactly. Artifacts of any other provider fall into no row.
  for (const auto& p : providers) {
    AiContextProviderAudit pa{p.provider, p.display_name, p.status, p.score, 0, 0, {}};
    for (const auto& art : a.artifacts)
      if (art.provider == p.provider) ++pa.artifact_count;
    for (const auto& row : activations)
      if (row.provider == p.provider) ++pa.activation_count;
    for (const auto& c : p.checks)
      if (!c.ok) pa.missing_checks.push_back(c.label);
    a.providers.push_back(std::move(pa));
  }

  auto& s = a.summary;
  s.provider_count = static_cast<uint32_t>(providers.size());
  s.ready_provider_count = static_cast<uint32_t>(
      std::count_if(providers.begin(), providers.end(), [](auto& p) { return p.status == "ready"; }));
  s.artifact_count = static_cast<uint32_t>(a.artifacts.size());
  s.activation_count = static_cast<uint32_t>(activations.size());
  s.issue_count = static_cast<uint32_t>(a.issues.size());
  // Info issues count only toward issue_count.
  for (const auto& i : a.issues) {
    if (i.severity == CheckSeverity::Critical) ++s.critical_count;
    if (i.severity == CheckSeverity::Warning) ++s.warning_count;
  }
  a.readiness = score_project_readiness(detect_project_signals(r, GitOptions{.home = home}));
  // The caller's now stamps the audit, and the same value drove the staleness test.
  a.generated_at = format_rfc3339(now);
  return a;
}

void to_json(Json& j, const ProviderCheck& v) {
  j = Json::object();
  j["label"] = v.label;
  j["path"] = v.path;
  j["ok"] = v.ok;
  j["severity"] = v.severity;
  j["message"] = v.message;
  j["fix_rule_id"] = optional_json(v.fix_rule_id);
}

void to_json(Json& j, const ProviderCompatibility& v) {
  j = Json::object();
  j["provider"] = v.provider;
  j["display_name"] = v.display_name;
  j["status"] = v.status;
  j["score"] = v.score;
  j["checks"] = v.checks;
}

void to_json(Json& j, const RuleActivation& v) {
  j = Json::object();
  j["provider"] = v.provider;
  j["name"] = v.name;
  j["path"] = v.path;
  j["activation"] = v.activation;
  j["trigger"] = v.trigger;
  j["globs"] = v.globs;
  j["status"] = v.status;
  j["reason"] = v.reason;
}

void to_json(Json& j, const AiContextArtifactAudit& v) {
  j = Json::object();
  j["provider"] = v.provider;
  j["artifact_type"] = v.artifact_type;
  j["path"] = v.path;
  j["size_bytes"] = v.size_bytes;
  j["modified_at"] = optional_json(v.modified_at);
  j["load_mode"] = v.load_mode;
  j["risk_flags"] = v.risk_flags;
}

void to_json(Json& j, const AiContextIssue& v) {
  j = Json::object();
  j["id"] = v.id;
  j["severity"] = v.severity;
  j["category"] = v.category;
  j["title"] = v.title;
  j["detail"] = v.detail;
  j["provider"] = optional_json(v.provider);
  j["path"] = optional_json(v.path);
}

void to_json(Json& j, const AiContextRecommendation& v) {
  j = Json::object();
  j["title"] = v.title;
  j["detail"] = v.detail;
  j["action_label"] = v.action_label;
  j["related_paths"] = v.related_paths;
}

void to_json(Json& j, const AiContextProviderAudit& v) {
  j = Json::object();
  j["provider"] = v.provider;
  j["display_name"] = v.display_name;
  j["status"] = v.status;
  j["score"] = v.score;
  j["artifact_count"] = v.artifact_count;
  j["activation_count"] = v.activation_count;
  j["missing_checks"] = v.missing_checks;
}

void to_json(Json& j, const AiContextAuditSummary& v) {
  j = Json::object();
  j["provider_count"] = v.provider_count;
  j["ready_provider_count"] = v.ready_provider_count;
  j["artifact_count"] = v.artifact_count;
  j["activation_count"] = v.activation_count;
  j["issue_count"] = v.issue_count;
  j["critical_count"] = v.critical_count;
  j["warning_count"] = v.warning_count;
}

// The readiness result is flattened into the top level, with its tier written as grade.
void to_json(Json& j, const AiContextAudit& v) {
  j = Json::object();
  j["project_path"] = v.project_path;
  j["project_name"] = v.project_name;
  j["score"] = v.readiness.score;
  j["grade"] = v.readiness.tier;
  j["generated_at"] = v.generated_at;
  j["summary"] = v.summary;
  j["providers"] = v.providers;
  j["artifacts"] = v.artifacts;
  j["issues"] = v.issues;
  j["recommendations"] = v.recommendations;
  j["tier_id"] = v.readiness.tier_id;
  j["headline"] = v.readiness.headline;
  j["points_to_next_tier"] = v.readiness.points_to_next_tier;
  j["tools_detected"] = v.readiness.tools_detected;
  j["capabilities"] = v.readiness.capabilities;
  j["opportunities"] = v.readiness.opportunities;
}

// These commands open the project path under the state's folder rule before auditing.
std::vector<ProviderCompatibility> check_provider_compatibility(AppState& state, const std::string& project_path) {
  return provider_compatibility(open_checked_project(project_path, folder_rule_of(state)));
}

std::vector<RuleActivation> simulate_rule_activation(AppState& state, const std::string& project_path) {
  return rule_activation(open_checked_project(project_path, folder_rule_of(state)));
}

AiContextAudit audit_project_context(AppState& state, const std::string& project_path) {
  const ProjectFolder folder = open_checked_project(project_path, folder_rule_of(state));
  // The full audit uses the real clock and the home folder from the app's environment.
  return context_audit(folder, project_path, UtcTime::now(), state.env().home);
}

}  // namespace dm::health
