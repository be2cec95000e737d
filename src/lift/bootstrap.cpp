#include "lift/bootstrap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/command_table.h"
#include "app/guarded_paths.h"
#include "settings/providers.h"
#include "util/assistant_layouts.h"
#include "util/atomic_write.h"
#include "util/files.h"
#include "util/path_guard.h"
#include "util/unique_fd.h"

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

// A folder below the project, made with its parents relative to the opened project folder,
// none of them through a link; a link on the way that stays inside the project fails the
// make as one that leads out. Returns whether it was made here.
bool make_folder(const fs::path& project, int project_fd, const std::string& rel, const std::string& label) {
  try {
    safe_join(project, rel);
    struct stat st {};
    if (::fstatat(project_fd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
    const UniqueFd made(open_folder_below(project_fd, rel, true));
    if (made.get() < 0) throw CommandError(os_error_text(errno));
    return true;
  } catch (const CommandError& e) {
    throw CommandError(fmt::format("Failed to create {}: {}", label, e.what()));
  }
}

// Creates a new file whole (through a temporary), never through a link, relative to the opened
// project folder; an existing entry of that name is left alone. Returns whether it was made.
bool create_new_file(const fs::path& project, int project_fd, const std::string& rel, const std::string& text,
                     const std::string& label) {
  try {
    safe_join(project, rel);
    atomic_write_at(project_fd, rel, text, std::nullopt, false);
    return true;
  } catch (const AtomicWriteError& e) {
    if (e.code().value() == EEXIST) return false;
    throw CommandError(fmt::format("Failed to create {}: {}", label, e.what()));
  } catch (const CommandError& e) {
    throw CommandError(fmt::format("Failed to create {}: {}", label, e.what()));
  }
}

}  // namespace

namespace {

[[noreturn]] void fail_open(const fs::path& project, int err) {
  throw CommandError(fmt::format("Failed to open {}: {}", display_path(project), os_error_text(err)));
}

// Makes the providers' folders and context files relative to the opened project folder `fd`.
BootstrapResult bootstrap_into(const fs::path& project, int fd, const BootstrapConfig& config) {
  BootstrapResult result;
  for (const auto& id : config.providers) {
    const auto provider = settings::find_provider(id);
    if (!provider) continue;
    for (const auto& dir : provider->directories)
      if (make_folder(project, fd, dir, dir)) result.directories_created.push_back(dir);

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
    for (const auto& dir : quiet) make_folder(project, fd, dir, dir);
    if (const auto file = bootstrap_context_file(provider->id, config)) {
      if (create_new_file(project, fd, file->rel_path, file->text, file_label.empty() ? file->rel_path : file_label))
        result.files_created.push_back(file->rel_path);
    }
  }
  result.message =
      fmt::format("Project bootstrapped: {} directories, {} files created",
                  result.directories_created.size() + config.providers.size(), result.files_created.size());
  return result;
}

}  // namespace

BootstrapResult bootstrap_folder(const fs::path& project, const BootstrapConfig& config) {
  // Opened once from the file-system root without following a link: every folder and file
  // below is made relative to it, so a project folder swapped for a link meanwhile is not
  // written through.
  const UniqueFd project_fd(open_folder_without_links(canonicalize_lenient(project).value_or(project), true));
  if (project_fd.get() < 0) fail_open(project, errno);
  return bootstrap_into(project, project_fd.get(), config);
}

BootstrapResult bootstrap_project(AppState& state, AppHandle& app, const BootstrapConfig& config) {
  refuse_nul_in_path(config.project_path);
  const fs::path project = resolve_guarded_path(state, app, config.project_path);
  // Judged as a project folder where it was opened: the data folder is a root of the guard too,
  // so the guard alone would let a folder swapped for a link to it through.
  OpenedProjectFolder opened = open_project_folder(project.native(), app.environment().home, app.data_dir(), true);
  if (opened.refusal) throw CommandError(*opened.refusal);
  const UniqueFd project_fd(opened.fd);
  if (project_fd.get() < 0) fail_open(project, opened.error);
  return bootstrap_into(project, project_fd.get(), config);
}

void register_bootstrap_commands(CommandTable& t) {
  using K = CommandKind;
  t.add("get_stack_presets_cmd", K::Synchronous, get_stack_presets_cmd, {});
  t.add("bootstrap_project", K::Synchronous, bootstrap_project, {"config"});
}

}  // namespace dm::lift
