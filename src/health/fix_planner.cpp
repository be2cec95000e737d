#include "health/fix_planner.h"

#include <fmt/format.h>

#include <cerrno>
#include <map>

#include "app/app_handle.h"
#include "app/guarded_paths.h"
#include "drift/overwrite_watch.h"
#include "drift/tracked_files.h"
#include "health/project_folder.h"
#include "health/text.h"
#include "util/assistant_layouts.h"
#include "util/errors.h"
#include "util/files.h"
#include "util/frontmatter.h"
#include "util/path_guard.h"
#include "util/project_files.h"
#include "util/time.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace dm::health {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAgentTemplate =
    "---\nname: code-reviewer\ndescription: Reviews code for bugs, security, and best practices\ntools:\n  - Read\n  "
    "- Grep\n  - Glob\npermissions: read-only\n---\n\nYou are a code reviewer. Analyze the provided code for:\n1. Bugs "
    "and logical errors\n2. Security vulnerabilities\n3. Performance issues\n4. Code style and best practices\n\n"
    "Provide actionable feedback with specific line references.\n";

constexpr std::string_view kSkillTemplate =
    "---\nname: example\ndescription: Example starter skill — replace with your own\ntriggers:\n  - example\ntags:\n"
    "  - starter\nauthor: you\nversion: 0.1.0\n---\n\n# Example Skill\n\nReplace this with the steps and rules that "
    "describe a real workflow in your project.\n";

constexpr std::string_view kGitignoreBlock = "# AI tool caches\n.claude/cache/\n.cursor/cache/\n";

bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

// The bytes of a project file a plan reads, through the door: none when nothing is there. A
// file that is there but is not read (a link leading out of the project, a FIFO or a /proc
// file, a file too large to read whole) stops the plan with the door's words, so no plan is
// made from, or around, text it could not see.
std::optional<std::string> read_planned(const ProjectFolder& root, const std::string& rel) {
  FileRead read = root.try_read(rel);
  if (read.ok()) return std::move(read.bytes);
  if (read.missing() || read.error == ENOTDIR) return std::nullopt;
  throw CommandError(fmt::format("read {}: {}", rel, read.error_text));
}

// The text of a project file whose text goes into a new file: none when it is missing or not
// valid UTF-8.
std::optional<std::string> read_planned_text(const ProjectFolder& root, const std::string& rel) {
  auto bytes = read_planned(root, rel);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

constexpr const AssistantLayout& kClaude = layout_of("claude");
constexpr const AssistantLayout& kCursor = layout_of("cursor");

// A path under one of the layout's folders.
std::string under(std::string_view folder, std::string_view rest) { return fmt::format("{}/{}", folder, rest); }

FileChange create(std::string path, std::string after) {
  return FileChange{std::move(path), "create", std::nullopt, std::move(after)};
}

// A rule file target: refused when it holds text, overwritten when it exists but is blank.
FileChange rule_file_change(const ProjectFolder& root, const std::string& rel, std::string after) {
  std::optional<std::string> existing;
  if (auto bytes = read_planned(root, rel)) existing = is_valid_utf8(*bytes) ? std::move(*bytes) : std::string();
  if (existing && !is_blank(*existing))
    throw CommandError(fmt::format("refusing to overwrite non-empty {} — move or delete it first", rel));
  FileChange c;
  c.path = rel;
  c.action = existing ? "overwrite" : "create";
  c.before = existing;
  c.after = std::move(after);
  return c;
}

// The body of a skill file: after its frontmatter's closing "---" line, with leading white
// space removed; otherwise the whole text. A "---" inside a value never ends the frontmatter.
std::string skill_body(const std::string& text) {
  const auto pieces = frontmatter_splitn(text);
  if (pieces.size() < 3) return text;
  return std::string(trim_start_unicode(pieces[2]));
}

std::vector<FileChange> skills_to_cursor_rules(const ProjectFolder& root) {
  const std::string skills(kClaude.skills_folder);
  const FileFacts facts = root.stat(skills);
  if (facts.kind == EntryKind::Missing) throw CommandError("no .claude/skills/ directory — nothing to convert");
  std::vector<ListedEntry> entries;
  try {
    entries = root.list(skills);
  } catch (const ProjectFileError& e) {
    throw CommandError(fmt::format("read skills: {}", e.what()));
  }
  std::vector<FileChange> changes;
  for (const ListedEntry& entry : entries) {
    const std::string folder = under(skills, entry.name);
    if (entry.kind == EntryKind::Link) {
      // A linked skill folder counts where it stays inside the project; one leading out stops
      // the plan in the door's words.
      const FileFacts linked = root.stat(folder);
      if (linked.kind == EntryKind::LinkOutside) throw CommandError(fmt::format("read skills: {}", linked.error_text));
      if (linked.kind != EntryKind::Folder) continue;
    } else if (entry.kind != EntryKind::Folder) {
      continue;
    }
    const std::string skill = display_path(entry.name);
    const std::string rel = under(kCursor.rules_folder, fmt::format("{}.mdc", skill));
    const std::string body = skill_body(read_planned_text(root, under(folder, "SKILL.md")).value_or(""));
    changes.push_back(rule_file_change(
        root, rel,
        fmt::format("---\ndescription: Synced from .claude/skills/{}/SKILL.md\nglobs: \nalwaysApply: false\n---\n\n{}",
                    skill, body)));
  }
  if (changes.empty()) throw CommandError("no skill directories found under .claude/skills/");
  return changes;
}

struct Section {
  std::string heading;
  std::string body;
};

std::vector<Section> cursorrules_sections(const std::string& text) {
  std::vector<Section> sections;
  std::optional<Section> open;
  auto close = [&] {
    if (!open) return;
    open->body = std::string(trim_unicode(open->body));
    sections.push_back(std::move(*open));
    open.reset();
  };
  for (std::string_view line : text_lines(text)) {
    if (line.starts_with("## ")) {
      close();
      open = Section{std::string(trim_unicode(line.substr(3))), {}};
    } else if (open) {
      open->body.append(line);
      open->body.push_back('\n');
    }
  }
  close();
  return sections;
}

std::vector<FileChange> split_cursorrules(const ProjectFolder& root) {
  const std::string file(kCursor.instruction_file);
  FileRead read = root.try_read(file);
  if (!read.ok()) throw CommandError(fmt::format("read {}: {}", file, read.error_text));
  const std::string text = std::move(*read.bytes);
  const auto sections = cursorrules_sections(text);
  if (sections.empty()) throw CommandError(".cursorrules has no `## ` sections to split on");
  std::vector<FileChange> changes;
  std::map<std::string, int> used;
  for (size_t i = 0; i < sections.size(); ++i) {
    std::string slug = slugify(sections[i].heading);
    if (slug.empty()) slug = fmt::format("section-{}", i + 1);
    // Two headings with the same slug would write one file twice; later ones are numbered.
    std::string unique = slug;
    for (int n = 2; used.count(unique); ++n) unique = fmt::format("{}-{}", slug, n);
    used[unique] = 1;
    const std::string rel = under(kCursor.rules_folder, fmt::format("{}.mdc", unique));
    changes.push_back(rule_file_change(
        root, rel,
        fmt::format("---\ndescription: {} split out from .cursorrules\nglobs: \nalwaysApply: true\n---\n\n{}\n",
                    sections[i].heading, sections[i].body)));
  }
  return changes;
}

}  // namespace

FixPreview plan_health_fix(const ProjectFolder& root, const std::string& rule_id) {
  FixPreview p;
  p.rule_id = rule_id;
  if (rule_id == "no-project-context") {
    p.description = "Create CLAUDE.md with a project-context template. AI tools will read this file on every session.";
    p.changes.push_back(create(std::string(kClaude.instruction_file),
                               fmt::format("# {}\n\n## Project Overview\nDescribe your project here.\n\n"
                                           "## Architecture\nDescribe the architecture.\n\n## Coding "
                                           "Conventions\n- Follow existing patterns\n- Write tests for "
                                           "new features\n",
                                           folder_name(root.shown()).value_or("My Project"))));
  } else if (rule_id == "no-claude-dir") {
    p.description = "Create the .claude directory structure Claude Code expects.";
    for (std::string_view dir : {kClaude.skills_folder, kClaude.agents_folder, kClaude.commands_folder})
      p.changes.push_back(create(under(dir, ""), ""));
  } else if (rule_id == "no-agents") {
    p.description = "Scaffold a starter code-reviewer agent at .claude/agents/code-reviewer.md";
    p.changes.push_back(create(under(kClaude.agents_folder, "code-reviewer.md"), std::string(kAgentTemplate)));
  } else if (rule_id == "no-gitignore-ai") {
    p.description = "Add AI tool cache directories to .gitignore so they don't end up in commits.";
    if (auto text = read_planned_text(root, ".gitignore")) {
      p.changes.push_back(FileChange{".gitignore", "append", *text, *text + "\n" + std::string(kGitignoreBlock)});
    } else {
      p.changes.push_back(create(".gitignore", std::string(kGitignoreBlock)));
    }
  } else if (rule_id == "no-skills") {
    p.description = "Create a starter SKILL.md at .claude/skills/example/SKILL.md.";
    p.changes.push_back(create(under(kClaude.skills_folder, "example/SKILL.md"), std::string(kSkillTemplate)));
  } else if (rule_id == "no-copilot-instructions") {
    p.description = "Scaffold .github/copilot-instructions.md. If CLAUDE.md exists, content is derived from it.";
    const std::string claude = read_planned_text(root, std::string(kClaude.instruction_file)).value_or("");
    p.changes.push_back(create(std::string(layout_of("copilot").instruction_file),
                               !claude.empty()
                                   ? fmt::format("# Copilot Instructions\n\nDerived from CLAUDE.md.\n\n{}", claude)
                                   : "# Copilot Instructions\n\n## Project Overview\nDescribe your project "
                                     "here.\n\n## Style\n- Match the existing patterns.\n- Prefer small "
                                     "focused functions.\n"));
  } else if (rule_id == "cross-provider-gap-cursor") {
    p.changes = skills_to_cursor_rules(root);
    p.description = fmt::format("Generate {} Cursor rule file(s) from your existing Claude skills.", p.changes.size());
  } else if (rule_id == "no-conventional-commits") {
    p.description = "Write a .gitmessage template; you still run the git config command to wire it.";
    p.changes.push_back(
        create(".gitmessage",
               "# <type>: <short description>\n#\n# Types: feat, fix, refactor, docs, test, chore, perf, "
               "ci\n#\n# Body (optional): explain *why*, not what.\n"));
    p.post_apply_notes = {"Run this command in the project to use the template:",
                          "git config commit.template .gitmessage"};
  } else if (rule_id == "oversized-cursorrules") {
    p.changes = split_cursorrules(root);
    p.description = fmt::format(
        "Split your .cursorrules ({} sections) into per-topic .cursor/rules/*.mdc files. The original .cursorrules is "
        "left in place — delete it once you're satisfied.",
        p.changes.size());
    p.post_apply_notes = {
        "After applying, verify the split files match your intent, then delete the original .cursorrules."};
  } else {
    throw CommandError(fmt::format("no planner for rule_id '{}'", rule_id));
  }
  return p;
}

namespace {

// Makes a folder of the plan, with its parents, through the door: a link inside the project on
// the way is followed, one leading out is refused.
UniqueFd make_folders(const ProjectFolder& root, const fs::path& rel, const std::string& shown) {
  try {
    return root.open_folder(rel, true);
  } catch (const ProjectFileError& e) {
    throw CommandError(fmt::format("mkdir {}: {}", shown, e.what()));
  }
}

// Writes one file of the plan in its open folder through the door: through a link inside the
// project to its target (the link stays a link), never through one leading out. A new file
// never replaces anything at its place; any other change replaces the whole file.
void write_change(const ProjectFolder& root, int folder, const FileChange& c, const ReplaceLook* look) {
  const fs::path rel(c.path);
  WriteOptions options;
  options.replace = c.action != "create";
  options.look = look;
  try {
    root.write_in(folder, rel.parent_path().native(), rel.filename().native(), c.after, options);
  } catch (const ProjectFileError& e) {
    if (c.action == "create" && e.error() == EEXIST)
      throw CommandError(fmt::format("{} already exists — refusing to overwrite", c.path));
    throw CommandError(fmt::format("write {}: {}", c.path, e.what()));
  }
}

// The folder at a path with no guard: opened once where it resolves, no link followed on the way.
ProjectFolder open_plain_folder(const fs::path& folder) {
  try {
    return ProjectFolder::open_resolved(canonicalize_lenient(folder).value_or(folder), false, folder);
  } catch (const ProjectFileError& e) {
    throw CommandError(fmt::format("open {}: {}", display_path(folder), e.what()));
  }
}

// The fix's folder, opened once where it was resolved (no link followed on the way, so a folder
// swapped for a link after the path was judged is not opened) and judged by the project-folder
// rule where it was opened: never a system folder, the home or the data folder.
ProjectFolder open_fix_folder(const fs::path& resolved, const std::string& project_path, const AppHandle& app) {
  try {
    ProjectFolder folder = ProjectFolder::open_resolved(resolved, false, project_path);
    if (auto why = project_root_refusal(folder.real().native(), app.environment().home, app.data_dir()))
      throw CommandError(project_folder_refusal_text(project_path, *why));
    return folder;
  } catch (const ProjectFileError& e) {
    throw CommandError(fmt::format("open {}: {}", project_path, e.what()));
  }
}

}  // namespace

FixPreview plan_health_fix(const fs::path& project_dir, const std::string& rule_id) {
  return plan_health_fix(open_plain_folder(project_dir), rule_id);
}

std::string apply_fix_changes(const ProjectFolder& root, const FixPreview& plan, const AppHandle* app,
                              std::vector<const FileChange*>* written, const ReplaceLook* look) {
  std::string paths;
  for (const FileChange& c : plan.changes) {
    if (app) refuse_app_owned_file(root.real() / c.path, *app);
    if (c.path.ends_with('/') && c.after.empty()) {
      make_folders(root, c.path, c.path);
    } else {
      const fs::path parent = fs::path(c.path).parent_path();
      const UniqueFd folder = make_folders(root, parent, display_path(parent));
      if (c.action == "append") {
        const std::string current = root.try_read(c.path).bytes.value_or("");
        if (c.before && *c.before != current)
          throw CommandError(fmt::format("{} changed since preview — re-open the fix to re-plan", c.path));
      }
      write_change(root, folder.get(), c, look);
      if (written) written->push_back(&c);
    }
    if (!paths.empty()) paths += ", ";
    paths += c.path;
  }
  return fmt::format("Applied {} change(s): {}", plan.changes.size(), paths);
}

std::string apply_fix_changes(const fs::path& root, const FixPreview& plan) {
  return apply_fix_changes(open_plain_folder(root), plan);
}

void to_json(Json& j, const FileChange& c) {
  j = Json::object();
  j["path"] = c.path;
  j["action"] = c.action;
  j["before"] = optional_json(c.before);
  j["after"] = c.after;
}

void to_json(Json& j, const FixPreview& p) {
  j = Json::object();
  j["rule_id"] = p.rule_id;
  j["description"] = p.description;
  j["changes"] = p.changes;
  j["post_apply_notes"] = p.post_apply_notes;
}

FixPreview preview_health_fix(AppHandle& app, const std::string& project_path, const std::string& rule_id) {
  const auto folder = checked_project_folder(project_path, "project path does not exist: {}");
  const fs::path resolved = canonicalize_lenient(folder).value_or(folder);
  return plan_health_fix(open_fix_folder(resolved, project_path, app), rule_id);
}

std::string apply_health_fix(AppHandle& app, const std::string& project_path, const std::string& rule_id) {
  checked_project_folder(project_path, "project path does not exist: {}");
  auto state = app.state();
  const fs::path resolved = resolve_guarded_path(*state, app, project_path);
  // Planned and applied in the one folder opened here.
  const ProjectFolder root = open_fix_folder(resolved, project_path, app);
  const FixPreview plan = plan_health_fix(root, rule_id);
  drift::OverwriteWatch watch(*state->db, drift::folder_rule_of(*state));
  // A fix is not drift: the rows of tracked files it wrote take the bytes it wrote, also when a
  // later change of the plan failed.
  std::vector<const FileChange*> changed;
  const auto accept_written = [&] {
    watch.accept();
    watch.announce(app);
  };
  try {
    std::string applied = apply_fix_changes(root, plan, &app, &changed, &watch);
    accept_written();
    return applied;
  } catch (...) {
    accept_written();
    throw;
  }
}

}  // namespace dm::health
