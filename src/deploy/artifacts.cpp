#include "deploy/artifacts.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <optional>
#include <system_error>

#include "app/command_table.h"
#include "app/guarded_paths.h"
#include "context/merge_blocks.h"
#include "deploy/compiler.h"
#include "deploy/deploy.h"
#include "deploy/deploy_rows.h"
#include "drift/overwrite_watch.h"
#include "drift/tracked_files.h"
#include "library/skill_rows.h"
#include "settings/providers.h"
#include "util/credential_files.h"
#include "util/files.h"
#include "util/frontmatter.h"
#include "util/log.h"
#include "util/path_guard.h"
#include "util/strings.h"
#include "util/time.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace dm::deploy {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArtifactsLogTarget = "vellomar_lib::commands::artifacts";
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// Whether something is at the path: a lookup that fails (a name too long, a folder that cannot
// be searched) finds nothing, as it always has here.
bool exists(const GuardedPath& g) {
  const FileFacts facts = g.root.stat(g.rel);
  return facts.kind != EntryKind::Missing && !(facts.kind == EntryKind::Other && !facts.error_text.empty());
}

// The door's refusal as the artifact commands word it: what is not a regular file says so, a
// link leading out names where it leads, the system's own errors stay its texts.
std::string reason_of(const ProjectFileError& e) {
  switch (e.fault()) {
    case ProjectFileFault::NotRegular:
    case ProjectFileFault::IsFolder: return "not a regular file";
    case ProjectFileFault::System: return os_error_text(e.error());
    default: return e.what();
  }
}

// A file's text through the door, or the reason it cannot be had: the door's words, or the
// UTF-8 complaint.
struct TextRead {
  std::optional<std::string> text;
  std::string error;
};

TextRead read_text(const ProjectFolder& folder, const fs::path& rel) {
  FileRead read;
  try {
    const UniqueFd fd = folder.open_file(rel);
    read = read_open_file_whole(fd.get());
  } catch (const ProjectFileError& e) {
    return {std::nullopt, reason_of(e)};
  }
  if (read.error == EFBIG) {
    return {std::nullopt, fmt::format("{} is {}", display_path(folder.shown_path(rel)), read.error_text)};
  }
  if (!read.ok()) return {std::nullopt, read.error_text};
  if (!is_valid_utf8(*read.bytes)) return {std::nullopt, std::string(kInvalidUtf8)};
  return {std::move(*read.bytes), ""};
}

// A project file's text as it goes into the library: without the blocks our deploys wrote
// (copies of library items). Fails when nothing of the user's own remains.
TextRead read_collectable_text(const ProjectFolder& folder, const fs::path& rel) {
  TextRead read = read_text(folder, rel);
  if (!read.text) return read;
  std::string own = strip_deployed_blocks(*read.text);
  if (trim_unicode(own).empty()) return {std::nullopt, "it holds only blocks deployed from the library"};
  return {std::move(own), ""};
}

// The file name of a path, ignoring trailing separators and "." components.
fs::path last_name(const fs::path& p) {
  fs::path t = p;
  while (t.has_relative_path() && (t.filename().empty() || t.filename() == ".")) t = t.parent_path();
  return t.filename();
}

// The library kind of a collected file: the first tag that names one, else "skill".
std::string kind_from_tags(const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    if (auto kind = settings::normalize_artifact_kind(tag)) return *kind;
  }
  return "skill";
}

library::Skill insert_collected(db::Connection& c, const std::string& name, const std::string& description,
                                std::string_view text, const std::vector<std::string>& platforms,
                                const std::vector<std::string>& tags) {
  // The frontmatter is recognised only as a first line "---" closed by a later "---" line, so
  // a rule or a table in the body is never cut off.
  const std::string body = strip_frontmatter(text);
  return library::insert_skill(c, {.name = name,
                                   .description = description,
                                   .body = body,
                                   .platforms = platforms,
                                   .tags = tags,
                                   .author = "user",
                                   .license = "MIT",
                                   .artifact_type = kind_from_tags(tags)});
}

std::string folder_name_of(const fs::path& dir) {
  const fs::path name = last_name(dir);
  return name.empty() ? display_path(dir) : display_path(name);
}

}  // namespace

void to_json(Json& j, const CompilePreview& v) {
  j = Json::object();
  j["platform"] = v.platform;
  j["content"] = v.content;
  j["file_name"] = v.file_name;
}

void from_json(const Json& j, CollectItem& v) {
  args::require_object(j, "CollectItem");
  auto member = [&](const char* key) -> const Json& { return args::required_member(j, key); };
  v.file_path = args::decode<std::string>(member("file_path"));
  v.name = args::decode<std::string>(member("name"));
  v.description = args::decode<std::string>(member("description"));
  v.platforms = args::decode<std::vector<std::string>>(member("platforms"));
  v.tags = args::decode<std::vector<std::string>>(member("tags"));
}

void to_json(Json& j, const CollectFailure& v) {
  j = Json::object();
  j["name"] = v.name;
  j["file_path"] = lossy_utf8(v.file_path);
  j["error"] = lossy_utf8(v.error);
}

void to_json(Json& j, const CollectBatchResult& v) {
  j = Json::object();
  j["imported"] = v.imported;
  j["failed"] = v.failed;
}

void to_json(Json& j, const DeployToPathResult& v) {
  j = Json::object();
  j["success"] = v.success;
  j["path"] = v.path;
  j["message"] = v.message;
}

std::string classify_artifact_provider(std::string_view path) {
  const std::string lp = ascii_lower(path);
  auto has = [&](std::string_view s) { return lp.find(s) != std::string::npos; };
  auto ends = [&](std::string_view s) { return lp.ends_with(s); };
  if (has(".claude") || ends("claude.md")) return "claude";
  if (has(".cursor") || ends(".cursorrules")) return "cursor";
  if (has(".github/copilot") || has("copilot")) return "copilot";
  if (has(".codex") || ends("agents.md")) return "codex";
  if (has(".gemini") || ends("gemini.md")) return "gemini";
  if (has(".opencode")) return "opencode";
  if (has(".windsurf")) return "windsurf";
  if (has(".aider") || ends("conventions.md")) return "aider";
  return "unknown";
}

std::string classify_artifact_type(std::string_view path) {
  const std::string lp = ascii_lower(path);
  auto has = [&](std::string_view s) { return lp.find(s) != std::string::npos; };
  auto ends = [&](std::string_view s) { return lp.ends_with(s); };
  if (has("/skills/") || ends(".skill.md")) return "skill";
  if (has("/agents/")) return "agent";
  if (has("/commands/") || has("/prompts/")) return "command";
  if (has("mcp.json")) return "mcp";
  if (ends("claude.md") || ends("instructions.md") || ends("conventions.md") || ends("agents.md") || ends("gemini.md"))
    return "context";
  if (ends(".cursorrules") || has("/rules/")) return "rule";
  return "config";
}

namespace {

// What the editor's two commands refuse beyond the guard: a file named as a folder
// ("CLAUDE.md/", which the system itself would refuse to open) and a repository's own files.
void refuse_editor_path(const std::string& file_path, const GuardedPath& g, std::string_view verb) {
  if (names_a_folder(file_path) && g.root.stat(g.rel).kind != EntryKind::Folder)
    throw CommandError(fmt::format("Failed to {} {}: {}", verb, file_path, os_error_text(ENOTDIR)));
  if (is_inside_git_folder(g.resolved))
    throw CommandError(fmt::format("Refused to {} a file inside a .git folder: {}", verb, file_path));
}

}  // namespace

ArtifactContent read_artifact_content(AppState& state, const AppHandle& app, const std::string& file_path) {
  const GuardedPath g = open_guarded_path(state, app, file_path);
  if (!exists(g)) throw CommandError(fmt::format("File not found: {}", file_path));
  refuse_editor_path(file_path, g, "read");
  const fs::path& p = g.resolved;
  // Keys and tokens are never shown, whatever folder they sit in.
  if (is_credential_file(p)) throw CommandError(fmt::format("Refused to read a credential file: {}", file_path));
  // A file above the carried limit is described, not read: its text would not fit a reply.
  FileFacts facts;
  BoundedRead bounded;
  try {
    const UniqueFd fd = g.root.open_file(g.rel, &facts);
    bounded = read_open_file_up_to(fd.get(), kMaxCarriedTextBytes);
  } catch (const ProjectFileError& e) {
    throw CommandError(fmt::format("Failed to read {}: {}", file_path, reason_of(e)));
  }
  if (bounded.error != 0) throw CommandError(fmt::format("Failed to read {}: {}", file_path, bounded.error_text));
  if (bounded.text && !is_valid_utf8(*bounded.text))
    throw CommandError(fmt::format("Failed to read {}: {}", file_path, kInvalidUtf8));

  ArtifactContent a;
  a.path = display_path(p);
  const fs::path name = last_name(p);
  a.name = name.empty() ? "unknown" : display_path(name);
  a.content_too_large = bounded.too_large;
  if (bounded.text) a.content = std::move(*bounded.text);
  a.artifact_type = classify_artifact_type(a.path);
  a.provider = classify_artifact_provider(a.path);
  a.size_bytes = facts.size;
  return a;
}

void write_artifact_content(AppState& state, AppHandle& app, const std::string& file_path, const std::string& content) {
  const GuardedPath g = open_guarded_path(state, app, file_path);
  if (!exists(g)) throw CommandError(fmt::format("File not found: {}", file_path));
  refuse_editor_path(file_path, g, "write");
  const fs::path& p = g.resolved;
  refuse_app_owned_file(p, app);
  // A file whose text is never shown is never overwritten through the editor either.
  if (is_credential_file(p)) throw CommandError(fmt::format("Refused to write a credential file: {}", file_path));
  const FileFacts facts = g.root.stat(g.rel);
  if (facts.kind == EntryKind::LinkOutside)
    throw CommandError(fmt::format("Failed to write {}: {}", file_path, facts.error_text));
  if (facts.kind != EntryKind::Regular) {
    throw CommandError(fmt::format("Failed to write {}: not a regular file", file_path));
  }
  drift::OverwriteWatch watch(*state.db, drift::folder_rule_of(state));
  try {
    // Relative to the root opened once: the edited file keeps its permission bits (a private
    // file stays private), and a link inside the project keeps pointing at the saved text.
    WriteOptions options;
    options.look = &watch;
    g.root.write(g.rel, content, options);
  } catch (const ProjectFileError& e) {
    throw CommandError(fmt::format("Failed to write {}: {}", file_path, reason_of(e)));
  }
  // A save from the editor is not drift: a tracked file's row takes the saved text now.
  watch.accept();
  watch.announce(app);
}

std::vector<ArtifactContent> list_project_artifacts(AppState& state, const AppHandle& app,
                                                    const std::string& project_path) {
  const GuardedPath g = open_guarded_path(state, app, project_path);
  if (!exists(g)) throw CommandError(fmt::format("Path not found: {}", project_path));
  try {
    // Links leading out are listed after the files, marked skipped, so the tabs can name them.
    std::vector<ArtifactContent> skipped;
    std::vector<ArtifactContent> files =
        collect_context_files(g.root.below(g.rel, false), kMaxCarriedTextBytes, &skipped);
    files.insert(files.end(), std::make_move_iterator(skipped.begin()), std::make_move_iterator(skipped.end()));
    return files;
  } catch (const ProjectFileError& e) {
    throw CommandError(fmt::format("Failed to list {}: {}", project_path, e.what()));
  }
}

CompilePreview compile_skill_preview(AppState& state, const std::string& skill_id, const std::string& platform) {
  auto db = state.lock_db();
  const library::Skill skill = library::get_skill_by_id(*db, skill_id);
  CompiledArtifact compiled = compile_skill(skill, platform);
  return {platform, std::move(compiled.content), std::move(compiled.file_name)};
}

library::Skill collect_artifact(AppState& state, const AppHandle& app, const std::string& file_path,
                                const std::string& name, const std::string& description,
                                const std::vector<std::string>& platforms, const std::vector<std::string>& tags) {
  const GuardedPath g = open_guarded_path(state, app, file_path);
  if (!exists(g)) throw CommandError(fmt::format("File not found: {}", file_path));
  if (is_credential_file(g.resolved))
    throw CommandError(fmt::format("Refused to read a credential file: {}", file_path));
  TextRead read = read_collectable_text(g.root, g.rel);
  if (!read.text) throw CommandError(fmt::format("Failed to read: {}", read.error));
  auto db = state.lock_db();
  return insert_collected(*db, name, description, *read.text, platforms, tags);
}

CollectBatchResult collect_artifacts(AppState& state, const AppHandle& app, const std::vector<CollectItem>& items) {
  const GuardedRoots roots(state, app);

  CollectBatchResult result;
  struct Accepted {
    const CollectItem* item;
    TextRead read;
  };
  std::vector<Accepted> accepted;
  for (const CollectItem& item : items) {
    auto fail = [&](std::string text) { result.failed.push_back({item.name, item.file_path, std::move(text)}); };
    try {
      const GuardedPath g = roots.open(item.file_path);
      if (!exists(g)) {
        fail(fmt::format("File not found: {}", item.file_path));
      } else if (is_credential_file(g.resolved)) {
        fail(fmt::format("Refused to read a credential file: {}", item.file_path));
      } else {
        // Files are read before the database is locked; the imports then run in item order.
        accepted.push_back({&item, read_collectable_text(g.root, g.rel)});
      }
    } catch (const PathGuardError& e) {
      const std::string text = e.what();
      fail(text.starts_with("cannot resolve") ? fmt::format("Cannot resolve path: {}", item.file_path)
                                              : std::string("Refused: outside any registered project"));
    } catch (const CommandError& e) {
      fail(e.what());
    }
  }

  auto db = state.lock_db();
  for (auto& a : accepted) {
    const CollectItem& item = *a.item;
    if (!a.read.text) {
      result.failed.push_back({item.name, item.file_path, fmt::format("Failed to read: {}", a.read.error)});
      continue;
    }
    try {
      result.imported.push_back(
          insert_collected(*db, item.name, item.description, *a.read.text, item.platforms, item.tags));
    } catch (const DbError& e) {
      result.failed.push_back({item.name, item.file_path, e.what()});
    }
  }
  return result;
}

DeployToPathResult deploy_skill_to_path(AppState& state, AppHandle& app, const std::string& skill_id,
                                        const std::string& project_path, const std::string& platform) {
  const GuardedPath g = open_guarded_path(state, app, project_path);
  const fs::path& dir = g.resolved;
  // Checked before any folder is made: "<data>/config.json" must never become a folder.
  refuse_app_owned_file(dir, app);
  library::Skill skill;
  {
    auto db = state.lock_db();
    skill = library::get_skill_by_id(*db, skill_id);
  }
  DeployedFile file;
  drift::OverwriteWatch watch(*state.db, drift::folder_rule_of(state));
  try {
    // Opened below its root once and judged as a folder deployed into where it was opened, so a
    // folder swapped for a link (to a system folder, to the data folder) is never written through.
    file = write_skill_into_folder(dir, open_guarded_destination(state, g), skill, platform, &watch);
  } catch (const DeployFileError& e) {
    switch (e.step()) {
      case DeployStep::NoRoot: throw CommandError(fmt::format("Unknown platform: {}", platform));
      case DeployStep::CreateDir: throw CommandError(fmt::format("Failed to create dir: {}", e.detail()));
      case DeployStep::Read: throw CommandError(fmt::format("Failed to read {}: {}", e.path(), e.detail()));
      case DeployStep::Write: throw CommandError(fmt::format("Failed to write: {}", e.detail()));
      case DeployStep::LinkOutside: throw;
    }
    throw;
  } catch (const ProjectFileError& e) {
    throw CommandError(fmt::format("Failed to create dir: {}", e.what()));
  }
  log_deployment(*state.lock_db(), {.skill_id = skill.id,
                                    .skill_name = skill.name,
                                    .project_path = display_path(dir),
                                    .project_name = folder_name_of(dir),
                                    .platform = platform,
                                    .version = skill.version,
                                    .action = "deploy"});
  watch.accept();
  watch.announce(app);
  const std::string target = display_path(file.target);
  return {true, target, fmt::format("Deployed {} to {}", skill.name, target)};
}

DeployToPathResult copy_artifact(AppState& state, AppHandle& app, const std::string& source_path,
                                 const std::string& target_project_path, const std::string& target_provider) {
  const GuardedRoots roots(state, app);
  const GuardedPath src = roots.open(source_path);
  const GuardedPath dst = roots.open(target_project_path);
  if (!exists(src)) throw CommandError(fmt::format("Source not found: {}", source_path));
  if (is_credential_file(src.resolved))
    throw CommandError(fmt::format("Refused to copy a credential file: {}", source_path));
  TextRead read = read_text(src.root, src.rel);
  if (!read.text) throw CommandError(fmt::format("Failed to read: {}", read.error));

  const fs::path src_name = last_name(src.resolved);
  const std::string name = src_name.empty() ? "artifact.md" : display_path(src_name);
  const auto root = settings::provider_platform_root(target_provider);
  const fs::path rel_dir = root ? fs::path(*root) : fs::path();
  const std::string stem = sanitize_file_stem(name);
  const auto rel = plain_rel_path(rel_dir / stem);
  if (!rel) throw PathGuardError(fmt::format("path traversal rejected: {}", display_path(rel_dir / stem)));
  const fs::path target = dst.resolved / *rel;
  refuse_app_owned_file(dst.resolved / *rel, app);
  drift::OverwriteWatch watch(*state.db, drift::folder_rule_of(state));
  try {
    // Into the destination opened once below its root and judged as a project folder: the
    // folders on the way are made there, a link inside followed, a link leading out refused.
    WriteOptions options;
    options.look = &watch;
    open_guarded_destination(state, dst).write(*rel, *read.text, options);
  } catch (const ProjectFileError& e) {
    throw CommandError(fmt::format("Failed to write: {}", reason_of(e)));
  }
  watch.accept();
  watch.announce(app);
  {
    auto db = state.lock_db();
    try {
      insert_deployment_log(*db, {.skill_id = name,
                                  .skill_name = name,
                                  .project_path = display_path(dst.resolved),
                                  .project_name = folder_name_of(dst.resolved),
                                  .platform = target_provider,
                                  .version = "1.0.0",
                                  .action = "copy"});
    } catch (const DbError& e) {
      log::debug(kArtifactsLogTarget, "copy of {} not logged: {}", name, e.what());
    }
  }
  const std::string shown = display_path(target);
  return {true, shown, fmt::format("Copied {} to {}", name, shown)};
}

void register_artifact_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("read_artifact_content", K::Synchronous, read_artifact_content, {"filePath"});
  table.add("write_artifact_content", K::Synchronous, write_artifact_content, {"filePath", "content"});
  table.add("list_project_artifacts", K::Synchronous, list_project_artifacts, {"projectPath"});
  table.add("compile_skill_preview", K::Synchronous, compile_skill_preview, {"skillId", "platform"});
  table.add("collect_artifact", K::Synchronous, collect_artifact,
            {"filePath", "name", "description", "platforms", "tags"});
  table.add("collect_artifacts", K::Synchronous, collect_artifacts, {"items"});
  table.add("deploy_skill_to_path", K::Synchronous, deploy_skill_to_path, {"skillId", "projectPath", "platform"});
  table.add("copy_artifact", K::Synchronous, copy_artifact, {"sourcePath", "targetProjectPath", "targetProvider"});
}

}  // namespace dm::deploy
