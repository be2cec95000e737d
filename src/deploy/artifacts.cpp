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
#include "drift/own_writes.h"
#include "library/skill_rows.h"
#include "settings/providers.h"
#include "util/atomic_write.h"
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

constexpr std::string_view kLogTarget = "vellomar_lib::commands::artifacts";
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// A file's text, or the reason it cannot be had: the operating system's text, "not a
// regular file", or the UTF-8 complaint.
struct TextRead {
  std::optional<std::string> text;
  std::string error;
};

TextRead read_text(const fs::path& p) {
  try {
    std::string text = read_regular_file(p);
    if (!is_valid_utf8(text)) return {std::nullopt, std::string(kInvalidUtf8)};
    return {std::move(text), ""};
  } catch (const std::system_error& e) {
    return {std::nullopt, e.what()};
  }
}

// A project file's text as it goes into the library: without the blocks our deploys wrote
// (copies of library items). Fails when nothing of the user's own remains.
TextRead read_collectable_text(const fs::path& p) {
  TextRead read = read_text(p);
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
void refuse_editor_path(const std::string& file_path, const fs::path& resolved, std::string_view verb) {
  std::error_code ec;
  if (names_a_folder(file_path) && !fs::is_directory(resolved, ec))
    throw CommandError(fmt::format("Failed to {} {}: {}", verb, file_path, os_error_text(ENOTDIR)));
  if (is_inside_git_folder(resolved))
    throw CommandError(fmt::format("Refused to {} a file inside a .git folder: {}", verb, file_path));
}

}  // namespace

ArtifactContent read_artifact_content(AppState& state, const AppHandle& app, const std::string& file_path) {
  const fs::path p = resolve_guarded_path(state, app, file_path);
  if (!path_exists(p)) throw CommandError(fmt::format("File not found: {}", file_path));
  refuse_editor_path(file_path, p, "read");
  // Keys and tokens are never shown, whatever folder they sit in.
  if (is_credential_file(p)) throw CommandError(fmt::format("Refused to read a credential file: {}", file_path));
  // A file above the carried limit is described, not read: its text would not fit a reply.
  BoundedRead bounded = read_regular_file_up_to(p, kMaxCarriedTextBytes);
  if (bounded.error != 0) throw CommandError(fmt::format("Failed to read {}: {}", file_path, bounded.error_text));
  if (bounded.text && !is_valid_utf8(*bounded.text))
    throw CommandError(fmt::format("Failed to read {}: {}", file_path, kInvalidUtf8));
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) throw CommandError(fmt::format("Failed to read metadata: {}", os_error_text(errno)));

  ArtifactContent a;
  a.path = display_path(p);
  const fs::path name = last_name(p);
  a.name = name.empty() ? "unknown" : display_path(name);
  a.content_too_large = bounded.too_large;
  if (bounded.text) a.content = std::move(*bounded.text);
  a.artifact_type = classify_artifact_type(a.path);
  a.provider = classify_artifact_provider(a.path);
  a.size_bytes = static_cast<uint64_t>(st.st_size);
  return a;
}

void write_artifact_content(AppState& state, const AppHandle& app, const std::string& file_path,
                            const std::string& content) {
  const fs::path p = resolve_guarded_path(state, app, file_path);
  if (!path_exists(p)) throw CommandError(fmt::format("File not found: {}", file_path));
  refuse_editor_path(file_path, p, "write");
  refuse_app_owned_file(p, app);
  // A file whose text is never shown is never overwritten through the editor either.
  if (is_credential_file(p)) throw CommandError(fmt::format("Refused to write a credential file: {}", file_path));
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw CommandError(fmt::format("Failed to write {}: not a regular file", file_path));
  }
  const std::string written_since = now_rfc3339();
  try {
    // The edited file keeps its permission bits (a private file stays private).
    // By the resolved path, no link followed: a folder swapped for a link since the check fails.
    atomic_write_resolved(p, content, static_cast<mode_t>(st.st_mode & 07777));
  } catch (const AtomicWriteError& e) {
    throw CommandError(fmt::format("Failed to write {}: {}", file_path, e.what()));
  }
  // A save from the editor is not drift: a tracked file's row takes the saved text now.
  drift::accept_own_writes(*state.db, {drift::own_write(p, content)}, written_since);
}

std::vector<ArtifactContent> list_project_artifacts(AppState& state, const AppHandle& app,
                                                    const std::string& project_path) {
  const fs::path p = resolve_guarded_path(state, app, project_path);
  if (!path_exists(p)) throw CommandError(fmt::format("Path not found: {}", project_path));
  return collect_context_files(p);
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
  const fs::path p = resolve_guarded_path(state, app, file_path);
  if (!path_exists(p)) throw CommandError(fmt::format("File not found: {}", file_path));
  if (is_credential_file(p)) throw CommandError(fmt::format("Refused to read a credential file: {}", file_path));
  TextRead read = read_collectable_text(p);
  if (!read.text) throw CommandError(fmt::format("Failed to read: {}", read.error));
  auto db = state.lock_db();
  return insert_collected(*db, name, description, *read.text, platforms, tags);
}

CollectBatchResult collect_artifacts(AppState& state, const AppHandle& app, const std::vector<CollectItem>& items) {
  const auto project_paths = registered_project_paths(state);
  const auto roots = allowed_roots(app.data_dir(), project_paths, app.environment().home);

  CollectBatchResult result;
  struct Accepted {
    const CollectItem* item;
    fs::path path;
    TextRead read;
  };
  std::vector<Accepted> accepted;
  for (const CollectItem& item : items) {
    auto fail = [&](std::string text) { result.failed.push_back({item.name, item.file_path, std::move(text)}); };
    const auto resolved = canonicalize_lenient(fs::path(item.file_path));
    if (!resolved) {
      fail(fmt::format("Cannot resolve path: {}", item.file_path));
    } else if (!any_root_contains(*resolved, roots)) {
      fail("Refused: outside any registered project");
    } else if (!path_exists(*resolved)) {
      fail(fmt::format("File not found: {}", item.file_path));
    } else if (is_credential_file(*resolved)) {
      fail(fmt::format("Refused to read a credential file: {}", item.file_path));
    } else {
      accepted.push_back({&item, *resolved, {}});
    }
  }
  // Files are read before the database is locked; the imports then run in item order.
  for (auto& a : accepted) a.read = read_collectable_text(a.path);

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

DeployToPathResult deploy_skill_to_path(AppState& state, const AppHandle& app, const std::string& skill_id,
                                        const std::string& project_path, const std::string& platform) {
  const fs::path dir = resolve_guarded_path(state, app, project_path);
  // Checked before any folder is made: "<data>/config.json" must never become a folder.
  refuse_app_owned_file(dir, app);
  library::Skill skill;
  {
    auto db = state.lock_db();
    skill = library::get_skill_by_id(*db, skill_id);
  }
  DeployedFile file;
  const std::string written_since = now_rfc3339();
  try {
    file = write_skill_into_folder(dir, skill, platform);
  } catch (const DeployFileError& e) {
    switch (e.step()) {
      case DeployStep::NoRoot: throw CommandError(fmt::format("Unknown platform: {}", platform));
      case DeployStep::CreateDir: throw CommandError(fmt::format("Failed to create dir: {}", e.detail()));
      case DeployStep::Read: throw CommandError(fmt::format("Failed to read {}: {}", e.path(), e.detail()));
      case DeployStep::Write: throw CommandError(fmt::format("Failed to write: {}", e.detail()));
      case DeployStep::LinkOutside: throw;
    }
    throw;
  }
  log_deployment(*state.lock_db(), {.skill_id = skill.id,
                                    .skill_name = skill.name,
                                    .project_path = display_path(dir),
                                    .project_name = folder_name_of(dir),
                                    .platform = platform,
                                    .version = skill.version,
                                    .action = "deploy"});
  if (file.changed) drift::accept_own_writes(*state.db, {drift::own_write(file.target, file.written)}, written_since);
  const std::string target = display_path(file.target);
  return {true, target, fmt::format("Deployed {} to {}", skill.name, target)};
}

DeployToPathResult copy_artifact(AppState& state, const AppHandle& app, const std::string& source_path,
                                 const std::string& target_project_path, const std::string& target_provider) {
  const fs::path src = resolve_guarded_path(state, app, source_path);
  const fs::path dst = resolve_guarded_path(state, app, target_project_path);
  if (!path_exists(src)) throw CommandError(fmt::format("Source not found: {}", source_path));
  if (is_credential_file(src)) throw CommandError(fmt::format("Refused to copy a credential file: {}", source_path));
  TextRead read = read_text(src);
  if (!read.text) throw CommandError(fmt::format("Failed to read: {}", read.error));

  const fs::path src_name = last_name(src);
  const std::string name = src_name.empty() ? "artifact.md" : display_path(src_name);
  const auto root = settings::provider_platform_root(target_provider);
  const fs::path rel_dir = root ? fs::path(*root) : fs::path();
  const std::string stem = sanitize_file_stem(name);
  // The whole way from the project folder to the file stays inside it, before folders are made.
  safe_join(dst, rel_dir / stem);
  refuse_app_owned_file(dst / rel_dir / stem, app);
  const fs::path dir = root ? dst / *root : dst;
  {
    // Made from the resolved project folder down, never through a link.
    const UniqueFd made(open_folder_without_links(resolve_guarded_path(state, app, dir.native()), true));
    if (made.get() < 0) throw CommandError(fmt::format("Failed to create dir: {}", os_error_text(errno)));
  }
  const fs::path target = safe_join(dir, stem);
  refuse_app_owned_file(target, app);
  const std::string written_since = now_rfc3339();
  try {
    atomic_write_resolved(resolve_guarded_path(state, app, target.native()), *read.text);
  } catch (const AtomicWriteError& e) {
    throw CommandError(fmt::format("Failed to write: {}", e.what()));
  }
  drift::accept_own_writes(*state.db, {drift::own_write(target, *read.text)}, written_since);
  {
    auto db = state.lock_db();
    try {
      insert_deployment_log(*db, {.skill_id = name,
                                  .skill_name = name,
                                  .project_path = display_path(dst),
                                  .project_name = folder_name_of(dst),
                                  .platform = target_provider,
                                  .version = "1.0.0",
                                  .action = "copy"});
    } catch (const DbError& e) {
      log::debug(kLogTarget, "copy of {} not logged: {}", name, e.what());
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
