#include "lift/bootstrap.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "app/command_table.h"
#include "app/guarded_paths.h"
#include "settings/providers.h"
#include "util/assistant_layouts.h"
#include "util/files.h"
#include "util/path_guard.h"
#include "util/project_files.h"

namespace dm::lift {
namespace fs = std::filesystem;

void to_json(Json& j, const StackPreset& v) {
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["icon"] = v.icon;
  j["description"] = v.description;
  j["detection_files"] = v.detection_files;
  j["detection_keywords"] = v.detection_keywords;
  j["suggested_skills"] = v.suggested_skills;
}

void from_json(const Json& j, BootstrapConfig& v) {
  args::require_object(j, "BootstrapConfig");
  auto member = [&](const char* key) -> const Json& { return args::required_member(j, key); };
  v.project_path = args::decode<std::string>(member("project_path"));
  v.project_name = args::decode<std::string>(member("project_name"));
  v.project_description = args::decode<std::string>(member("project_description"));
  v.providers = args::decode<std::vector<std::string>>(member("providers"));
  v.stack_preset.reset();
  if (auto it = j.find("stack_preset"); it != j.end() && !it->is_null())
    v.stack_preset = args::decode<std::string>(*it);
  v.skill_ids = args::decode<std::vector<std::string>>(member("skill_ids"));
  v.conventions = args::decode<std::string>(member("conventions"));
}

void to_json(Json& j, const BootstrapResult& v) {
  j = Json::object();
  j["directories_created"] = v.directories_created;
  j["files_created"] = v.files_created;
  j["skills_deployed"] = v.skills_deployed;
  j["success"] = v.success;
  j["message"] = v.message;
}

std::vector<StackPreset> get_stack_presets_cmd() {
  return {
      {"react-ts",
       "React + TypeScript",
       "component",
       "React with TypeScript, Vite or CRA",
       {"package.json", "tsconfig.json"},
       {"react", "react-dom"},
       {"react-components", "typescript-strict", "testing-rtl"}},
      {"nextjs",
       "Next.js",
       "layers",
       "Next.js with App Router or Pages",
       {"next.config.js", "next.config.mjs", "next.config.ts"},
       {"next"},
       {"nextjs-app-router", "react-components", "typescript-strict"}},
      {"python-fastapi",
       "Python + FastAPI",
       "server",
       "FastAPI with Python, async patterns",
       {"requirements.txt", "pyproject.toml"},
       {"fastapi", "uvicorn"},
       {"python-typing", "fastapi-patterns", "pytest"}},
      {"cpp-webkitgtk",
       "C++ + WebKitGTK",
       "cog",
       "Native C++ core with a WebKitGTK web-view window",
       {"vcpkg.json", "src/shell"},
       {"webkitgtk"},
       {"cpp-memory-safety", "webview-bridge-commands", "error-handling"}},
      {"go",
       "Go",
       "box",
       "Go services and CLI tools",
       {"go.mod", "go.sum"},
       {},
       {"go-idioms", "go-testing", "go-concurrency"}},
      {"node-express",
       "Node.js + Express",
       "server",
       "Express.js API server",
       {"package.json"},
       {"express"},
       {"node-async", "express-middleware", "jest-testing"}},
      {"flutter",
       "Flutter",
       "smartphone",
       "Flutter mobile/web app",
       {"pubspec.yaml"},
       {"flutter"},
       {"flutter-widgets", "dart-patterns"}},
      {"custom", "Custom", "settings", "Pick your own skills manually", {}, {}, {}},
  };
}

std::optional<ContextTemplate> bootstrap_context_file(const std::string& provider, const BootstrapConfig& c) {
  const auto& name = c.project_name;
  const auto& description = c.project_description;
  const auto& conventions = c.conventions;
  if (provider == "claude")
    return ContextTemplate{
        std::string(layout_of("claude").instruction_file),
        fmt::format("# {}\n\n## Description\n{}\n\n## Coding Conventions\n{}\n", name, description, conventions)};
  if (provider == "cursor")
    return ContextTemplate{
        std::string(layout_of("cursor").instruction_file),
        fmt::format("# {} - Cursor Rules\n\n## Project\n{}\n\n## Conventions\n{}\n", name, description, conventions)};
  if (provider == "copilot")
    return ContextTemplate{
        std::string(layout_of("copilot").instruction_file),
        fmt::format("# {} - Copilot Instructions\n\n{}\n\n## Conventions\n{}\n", name, description, conventions)};
  if (provider == "windsurf")
    return ContextTemplate{fmt::format("{}/project.md", layout_of("windsurf").rules_folder),
                           fmt::format("---\ntrigger: model_decision\ndescription: Project rules for {}\nglobs: []\n"
                                       "---\n\n# {} - Windsurf Rules\n\n{}\n\n## Conventions\n{}\n",
                                       name, name, description, conventions)};
  return std::nullopt;
}

namespace {

// A folder below the project, made with its parents through the door: a link inside the
// project on the way is followed (.claude -> config/claude makes config/claude/skills), one
// that leads out is refused. Returns whether nothing was there before.
bool make_folder(const ProjectFolder& project, const std::string& rel, const std::string& label) {
  try {
    const bool existed = project.stat(rel).kind != EntryKind::Missing;
    project.open_folder(rel, true);
    return !existed;
  } catch (const ProjectFileError& e) {
    throw CommandError(fmt::format("Failed to create {}: {}", label, e.what()));
  }
}

// Creates a new file whole (through a temporary) through the door, a link inside followed to
// where it leads; an existing file of that name, or the one its link names, is left alone.
// Returns whether it was made.
bool create_new_file(const ProjectFolder& project, const std::string& rel, const std::string& text,
                     const std::string& label) {
  try {
    WriteOptions options;
    options.replace = false;
    project.write(rel, text, options);
    return true;
  } catch (const ProjectFileError& e) {
    if (e.error() == EEXIST) return false;
    throw CommandError(fmt::format("Failed to create {}: {}", label, e.what()));
  }
}

// Makes the providers' folders and context files below the opened project folder.
BootstrapResult bootstrap_into(const ProjectFolder& project, const BootstrapConfig& config) {
  BootstrapResult result;
  for (const auto& id : config.providers) {
    const auto provider = settings::find_provider(id);
    if (!provider) continue;
    for (const auto& dir : provider->directories)
      if (make_folder(project, dir, dir)) result.directories_created.push_back(dir);

    std::vector<std::string> quiet;  // folders made but not listed
    std::string file_label;
    if (provider->id == "claude") {
      const AssistantLayout& l = layout_of("claude");
      quiet = {std::string(l.skills_folder), std::string(l.agents_folder), std::string(l.commands_folder)};
    } else if (provider->id == "cursor") {
      const AssistantLayout& l = layout_of("cursor");
      quiet = {std::string(l.rules_folder), std::string(l.commands_folder)};
    } else if (provider->id == "copilot") {
      quiet = {".github"};
      file_label = file_name_of(layout_of("copilot").instruction_file);
    } else if (provider->id == "windsurf") {
      quiet = {std::string(layout_of("windsurf").rules_folder)};
    }
    for (const auto& dir : quiet) make_folder(project, dir, dir);
    if (const auto file = bootstrap_context_file(provider->id, config)) {
      if (create_new_file(project, file->rel_path, file->text, file_label.empty() ? file->rel_path : file_label))
        result.files_created.push_back(file->rel_path);
    }
  }
  result.message =
      fmt::format("Project bootstrapped: {} directories, {} files created",
                  result.directories_created.size() + config.providers.size(), result.files_created.size());
  return result;
}

[[noreturn]] void fail_open(const fs::path& project, const ProjectFileError& e) {
  throw CommandError(fmt::format("Failed to open {}: {}", display_path(project), e.what()));
}

}  // namespace

BootstrapResult bootstrap_folder(const fs::path& project, const BootstrapConfig& config) {
  // Opened once from the file-system root without following a link: every folder and file
  // below is made through it, so a project folder swapped for a link meanwhile is not written
  // through.
  try {
    const ProjectFolder folder =
        ProjectFolder::open_resolved(canonicalize_lenient(project).value_or(project), true, project);
    return bootstrap_into(folder, config);
  } catch (const ProjectFileError& e) {
    fail_open(project, e);
  }
}

BootstrapResult bootstrap_project(AppState& state, AppHandle& app, const BootstrapConfig& config) {
  refuse_nul_in_path(config.project_path);
  const GuardedPath guarded = open_guarded_path(state, app, config.project_path);
  // Opened below its root and judged as a project folder where it was opened: the data folder
  // is a root of the guard too, so the guard alone would let a folder swapped for a link to it
  // through.
  std::optional<ProjectFolder> project;
  try {
    project = open_guarded_destination(state, guarded);
  } catch (const ProjectFileError& e) {
    fail_open(guarded.resolved, e);
  }
  return bootstrap_into(*project, config);
}

void register_bootstrap_commands(CommandTable& t) {
  using K = CommandKind;
  t.add("get_stack_presets_cmd", K::Synchronous, get_stack_presets_cmd, {});
  t.add("bootstrap_project", K::Synchronous, bootstrap_project, {"config"});
}

}  // namespace dm::lift
