#include "health/fix_planner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "app/app_handle.h"
#include "app/guarded_paths.h"
#include "drift/own_writes.h"
#include "health/fs_probe.h"
#include "health/project_folder.h"
#include "health/text.h"
#include "util/assistant_layouts.h"
#include "util/atomic_write.h"
#include "util/errors.h"
#include "util/files.h"
#include "util/folder_listing.h"
#include "util/frontmatter.h"
#include "util/path_guard.h"
#include "util/time.h"
#include "util/unique_fd.h"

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

// Where a file of the project really is; none when it, or a folder on the way, is a link that
// leads out of the project. Text read there is never copied into a new file of the project.
std::optional<fs::path> inside_project(const fs::path& root, const fs::path& file) {
  const auto canonical_root = canonicalize_lenient(root);
  const auto canonical_file = canonicalize_lenient(file);
  if (!canonical_root || !canonical_file || !any_root_contains(*canonical_file, {*canonical_root})) return std::nullopt;
  return canonical_file;
}

// The text of a project file whose text goes into a new file: none when it cannot be read or
// leads out of the project.
std::optional<std::string> read_project_text(const fs::path& root, const fs::path& file) {
  const auto inside = inside_project(root, file);
  if (!inside) return std::nullopt;
  return read_text(*inside);
}

constexpr const AssistantLayout& kClaude = layout_of("claude");
constexpr const AssistantLayout& kCursor = layout_of("cursor");

// A path under one of the layout's folders.
std::string under(std::string_view folder, std::string_view rest) { return fmt::format("{}/{}", folder, rest); }

FileChange create(std::string path, std::string after) {
  return FileChange{std::move(path), "create", std::nullopt, std::move(after)};
}

// A rule file target: refused when it holds text, overwritten when it exists but is blank.
FileChange rule_file_change(const fs::path& root, const std::string& rel, std::string after) {
  const fs::path target = root / rel;
  std::optional<std::string> existing;
  if (path_exists(target)) existing = read_text(target).value_or("");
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

std::vector<FileChange> skills_to_cursor_rules(const fs::path& root) {
  const fs::path skills = root / kClaude.skills_folder;
  if (!path_exists(skills)) throw CommandError("no .claude/skills/ directory — nothing to convert");
  std::error_code ec;
  fs::directory_iterator probe(skills, ec);
  if (ec) throw CommandError(fmt::format("read skills: {}", os_error_text(ec.value())));
  std::vector<FileChange> changes;
  for (const fs::path& name : sorted_names(skills)) {
    if (!is_folder(skills / name)) continue;
    const std::string skill = display_path(name);
    const std::string rel = under(kCursor.rules_folder, fmt::format("{}.mdc", skill));
    const std::string body = skill_body(read_project_text(root, skills / name / "SKILL.md").value_or(""));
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

std::vector<FileChange> split_cursorrules(const fs::path& root) {
  const fs::path file = root / kCursor.instruction_file;
  const auto inside = inside_project(root, file);
  if (!inside && path_exists(file)) throw CommandError("read .cursorrules: it is a link that leads out of the project");
  std::string text;
  try {
    text = read_regular_file(inside.value_or(file));
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("read .cursorrules: {}", e.what()));
  }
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

FixPreview plan_health_fix(const fs::path& root, const std::string& rule_id) {
  FixPreview p;
  p.rule_id = rule_id;
  if (rule_id == "no-project-context") {
    p.description = "Create CLAUDE.md with a project-context template. AI tools will read this file on every session.";
    p.changes.push_back(create(std::string(kClaude.instruction_file),
                               fmt::format("# {}\n\n## Project Overview\nDescribe your project here.\n\n"
                                           "## Architecture\nDescribe the architecture.\n\n## Coding "
                                           "Conventions\n- Follow existing patterns\n- Write tests for "
                                           "new features\n",
                                           folder_name(root).value_or("My Project"))));
  } else if (rule_id == "no-claude-dir") {
    p.description = "Create the .claude directory structure Claude Code expects.";
    for (std::string_view dir : {kClaude.skills_folder, kClaude.agents_folder, kClaude.commands_folder})
      p.changes.push_back(create(under(dir, ""), ""));
  } else if (rule_id == "no-agents") {
    p.description = "Scaffold a starter code-reviewer agent at .claude/agents/code-reviewer.md";
    p.changes.push_back(create(under(kClaude.agents_folder, "code-reviewer.md"), std::string(kAgentTemplate)));
  } else if (rule_id == "no-gitignore-ai") {
    p.description = "Add AI tool cache directories to .gitignore so they don't end up in commits.";
    if (auto text = read_project_text(root, root / ".gitignore")) {
      p.changes.push_back(FileChange{".gitignore", "append", *text, *text + "\n" + std::string(kGitignoreBlock)});
    } else {
      p.changes.push_back(create(".gitignore", std::string(kGitignoreBlock)));
    }
  } else if (rule_id == "no-skills") {
    p.description = "Create a starter SKILL.md at .claude/skills/example/SKILL.md.";
    p.changes.push_back(create(under(kClaude.skills_folder, "example/SKILL.md"), std::string(kSkillTemplate)));
  } else if (rule_id == "no-copilot-instructions") {
    p.description = "Scaffold .github/copilot-instructions.md. If CLAUDE.md exists, content is derived from it.";
    const std::string claude = read_project_text(root, root / kClaude.instruction_file).value_or("");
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

// Writes a file below the open root, every folder on the way opened relative to its parent
// without following a link. A new file never replaces anything (a link included) at its path;
// any other change replaces the whole file through a temporary and a rename.
void write_below(int root_fd, const FileChange& c) {
  try {
    atomic_write_at(root_fd, c.path, c.after, std::nullopt, c.action != "create");
  } catch (const AtomicWriteError& e) {
    if (c.action == "create" && e.code().value() == EEXIST)
      throw CommandError(fmt::format("{} already exists — refusing to overwrite", c.path));
    throw CommandError(fmt::format("write {}: {}", c.path, e.what()));
  }
}

void make_folders(int root_fd, const fs::path& rel, const std::string& shown) {
  const UniqueFd made(open_folder_below(root_fd, rel, true));
  if (made.get() < 0) throw CommandError(fmt::format("mkdir {}: {}", shown, os_error_text(errno)));
}

// The root opened once, from the file-system root down without following a link, and (with the
// application) judged by the project folder rule on the folder that was opened.
// Returns the descriptor, which the caller owns.
int open_fix_root(const fs::path& root, const AppHandle* app) {
  int fd = -1;
  if (app) {
    OpenedProjectFolder opened = open_project_folder(root.native(), app->environment().home, app->data_dir(), false);
    if (opened.refusal) throw CommandError(*opened.refusal);
    fd = opened.fd;
    errno = opened.error;
  } else {
    fd = open_folder_without_links(canonicalize_lenient(root).value_or(root), false);
  }
  if (fd < 0) throw CommandError(fmt::format("open {}: {}", display_path(root), os_error_text(errno)));
  return fd;
}

}  // namespace

std::string apply_fix_changes(const fs::path& root, const FixPreview& plan, const AppHandle* app,
                              std::vector<const FileChange*>* written) {
  const UniqueFd root_fd(open_fix_root(root, app));
  std::string paths;
  for (const FileChange& c : plan.changes) {
    const fs::path target = safe_join(root, c.path);
    if (app) refuse_app_owned_file(canonicalize_lenient(target).value_or(target), *app);
    if (c.path.ends_with('/') && c.after.empty()) {
      make_folders(root_fd.get(), c.path, c.path);
    } else {
      make_folders(root_fd.get(), fs::path(c.path).parent_path(), display_path(fs::path(c.path).parent_path()));
      if (c.action == "append") {
        const std::string current = read_bytes(target).value_or("");
        if (c.before && *c.before != current)
          throw CommandError(fmt::format("{} changed since preview — re-open the fix to re-plan", c.path));
      }
      write_below(root_fd.get(), c);
      if (written) written->push_back(&c);
    }
    if (!paths.empty()) paths += ", ";
    paths += c.path;
  }
  return fmt::format("Applied {} change(s): {}", plan.changes.size(), paths);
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

FixPreview preview_health_fix(const std::string& project_path, const std::string& rule_id) {
  const auto folder = checked_project_folder(project_path, "project path does not exist: {}");
  return plan_health_fix(folder, rule_id);
}

std::string apply_health_fix(AppHandle& app, const std::string& project_path, const std::string& rule_id) {
  const auto folder = checked_project_folder(project_path, "project path does not exist: {}");
  const FixPreview plan = plan_health_fix(folder, rule_id);
  auto state = app.state();
  const std::filesystem::path root = resolve_guarded_path(*state, app, project_path);
  const std::string written_since = now_rfc3339();
  // A fix is not drift: the rows of tracked files it wrote take the bytes it wrote, also when a
  // later change of the plan failed.
  std::vector<const FileChange*> changed;
  const auto accept_written = [&] {
    std::vector<drift::OwnWrite> written;
    for (const FileChange* change : changed) written.push_back(drift::own_write(root / change->path, change->after));
    drift::accept_own_writes(*state->db, written, written_since);
  };
  try {
    std::string applied = apply_fix_changes(root, plan, &app, &changed);
    accept_written();
    return applied;
  } catch (...) {
    accept_written();
    throw;
  }
}

}  // namespace dm::health
