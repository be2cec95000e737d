#include "lift/boilerplate.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>

#include "app/command_table.h"
#include "deploy/deploy.h"
#include "deploy/deploy_rows.h"
#include "drift/overwrite_watch.h"
#include "drift/tracked_files.h"
#include "library/skill_rows.h"
#include "lift/placeholders.h"
#include "util/atomic_write.h"
#include "util/credential_files.h"
#include "util/files.h"
#include "util/path_guard.h"
#include "util/project_files.h"
#include "util/time.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace dm::lift {
namespace fs = std::filesystem;

namespace {

BoilerplateEntry::Kind entry_kind_of(EntryKind kind) {
  using K = BoilerplateEntry::Kind;
  switch (kind) {
    case EntryKind::Folder: return K::Folder;
    case EntryKind::Regular: return K::File;
    case EntryKind::Link: return K::Link;
    default: return K::Special;
  }
}

// One folder's entries, sorted by name, counted against the budget as they are listed, so a
// folder of millions of names stops at the limit instead of being held; then each visited, a
// folder's own entries right after it. `folder` is the open folder at `rel`.
void walk_folder(const ProjectFolder& source, int folder, const std::string& rel, size_t depth,
                 BoilerplateBudget& budget, const std::function<void(const BoilerplateEntry&)>& visit) {
  budget.enter_depth(depth);
  std::vector<ListedEntry> children;
  try {
    // Two past what the budget still allows: one for a ".git" that is not counted, one to learn
    // that the folder holds more than the budget allows.
    const uint64_t left = budget.entries_left();
    children = source.list_open(folder, rel, left < (uint64_t{1} << 32) ? static_cast<size_t>(left) + 2 : SIZE_MAX);
  } catch (const ProjectFileError&) {
    return;  // an unreadable folder is listed without its contents
  }
  std::erase_if(children, [](const ListedEntry& e) { return e.name == ".git"; });
  budget.take_entries(children.size());
  for (const ListedEntry& child : children) {
    const BoilerplateEntry entry{rel.empty() ? child.name : rel + "/" + child.name, entry_kind_of(child.kind), folder,
                                 rel, child.name};
    visit(entry);
    if (entry.kind != BoilerplateEntry::Kind::Folder) continue;
    UniqueFd opened;
    try {
      opened = source.open_child_folder(folder, rel, child.name, false);
    } catch (const ProjectFileError&) {
      continue;  // gone, unreadable, or swapped for a link that leads out: nothing below is read
    }
    walk_folder(source, opened.get(), entry.rel_path, depth + 1, budget, visit);
  }
}

// The whole content of a regular file of the boilerplate through the door (a FIFO, a device or
// a link leading out is refused, never opened), refused with EFBIG, from its size, once it
// holds more than `max_bytes`. Fills `mode` with its permission bits.
FileRead read_source(const ProjectFolder& source, const BoilerplateEntry& entry, uint64_t max_bytes, mode_t& mode) {
  try {
    FileFacts facts;
    const UniqueFd fd = source.open_file_in(entry.folder, entry.folder_rel, entry.name, &facts);
    mode = facts.mode & 0777;
    return read_open_file_whole(fd.get(), max_bytes);
  } catch (const ProjectFileError& e) {
    FileRead failed;
    failed.error = e.error() != 0 ? e.error() : EIO;
    failed.error_text = e.what();
    return failed;
  }
}

// Whether a relative path has a component named ".git".
bool inside_git(std::string_view rel) {
  size_t start = 0;
  while (start <= rel.size()) {
    const size_t slash = rel.find('/', start);
    const std::string_view part = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
    if (part == ".git") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

// Throws when the folder may not be a boilerplate's source or destination.
void refuse_folder(const std::string& path, std::string_view role, const BoilerplateContext& context) {
  if (auto why = project_root_refusal(path, context.home, context.app_data_dir)) {
    if (role == "destination") throw CommandError(project_folder_refusal_text(path, *why));
    throw CommandError(fmt::format("Refused to use {} as a boilerplate: {}", lossy_utf8(path), *why));
  }
}

// The boilerplate folder, judged by the folder rule, opened once where it resolves (no link
// followed on the way) and judged again where it was opened. Every listing and read of the
// walk starts from it, so a folder swapped for a link meanwhile is never read through.
ProjectFolder open_source(const std::string& path, const BoilerplateContext& context) {
  refuse_folder(path, "boilerplate", context);
  const auto resolved = canonicalize_lenient(fs::path(path));
  if (!resolved) throw CommandError(fmt::format("Boilerplate folder not found: {}", path));
  ProjectFolder source = ProjectFolder::open_resolved(*resolved, false, path);
  if (auto why = project_root_refusal(source.real().native(), context.home, context.app_data_dir))
    throw CommandError(fmt::format("Refused to use {} as a boilerplate: {}", lossy_utf8(path), *why));
  return source;
}

// Walks the boilerplate once without reading a file, counting its entries, depth and the sizes
// of the files a copy would read; throws the budget's text when a limit is met.
void measure_boilerplate(const ProjectFolder& source, const BoilerplateLimits& limits) {
  BoilerplateBudget budget(limits);
  walk_boilerplate(source, budget, [&](const BoilerplateEntry& entry) {
    if (entry.kind != BoilerplateEntry::Kind::File || is_credential_file_name(entry.name)) return;
    const FileFacts facts = source.stat_in(entry.folder, entry.folder_rel, entry.name);
    if (facts.kind == EntryKind::Regular) budget.take_bytes(facts.size);
  });
}

BoilerplateContext context_of(const AppState& state) {
  return {state.env().home, state.app_data_dir, BoilerplateLimits{}};
}

}  // namespace

void to_json(Json& j, const BoilerplateVariable& v) {
  j = Json::object();
  j["name"] = v.name;
  j["files"] = v.files;
}

void from_json(const Json& j, BoilerplateRequest& v) {
  args::require_object(j, "BoilerplateRequest");
  auto member = [&](const char* key) -> const Json& { return args::required_member(j, key); };
  v.boilerplate_path = args::decode<std::string>(member("boilerplate_path"));
  v.dest_path = args::decode<std::string>(member("dest_path"));
  v.project_name = args::decode<std::string>(member("project_name"));
  v.artifact_ids = args::decode<std::vector<std::string>>(member("artifact_ids"));
  v.platforms = args::decode<std::vector<std::string>>(member("platforms"));
  v.variables.clear();
  if (auto it = j.find("variables"); it != j.end() && !it->is_null())
    v.variables = args::decode<std::vector<std::pair<std::string, std::string>>>(*it);
  v.overwrite = false;
  if (auto it = j.find("overwrite"); it != j.end() && !it->is_null()) v.overwrite = args::decode<bool>(*it);
}

void to_json(Json& j, const BoilerplateResult& v) {
  j = Json::object();
  j["project"] = v.project;
  j["files_copied"] = v.files_copied;
  j["artifacts_deployed"] = v.artifacts_deployed;
  j["failures"] = v.failures;
}

void BoilerplateBudget::take_entries(uint64_t n) {
  entries_ += n;
  if (entries_ > limits_.max_entries)
    throw CommandError(
        fmt::format("Boilerplate has more than {} files and folders; choose a smaller folder", limits_.max_entries));
}

void BoilerplateBudget::enter_depth(size_t depth) const {
  if (depth > limits_.max_depth)
    throw CommandError(
        fmt::format("Boilerplate is nested more than {} folders deep; choose a smaller folder", limits_.max_depth));
}

void BoilerplateBudget::take_bytes(uint64_t n) {
  bytes_ += n;
  if (bytes_ > limits_.max_bytes) bytes_exceeded();
}

void BoilerplateBudget::bytes_exceeded() const {
  throw CommandError(
      fmt::format("Boilerplate holds more than {} bytes of files; choose a smaller folder", limits_.max_bytes));
}

void walk_boilerplate(const ProjectFolder& root, BoilerplateBudget& budget,
                      const std::function<void(const BoilerplateEntry&)>& visit) {
  walk_folder(root, root.fd(), "", 0, budget, visit);
}

namespace {

std::vector<BoilerplateVariable> detect_variables(const std::string& boilerplate_path,
                                                  const BoilerplateContext& context) {
  refuse_nul_in_path(boilerplate_path);
  if (const PathKind kind = path_kind(boilerplate_path); kind != PathKind::Folder && kind != PathKind::NotFolder)
    throw CommandError(fmt::format("Boilerplate path does not exist: {}", boilerplate_path));
  const ProjectFolder source = open_source(boilerplate_path, context);
  std::map<std::string, std::set<std::string>> files_by_name;
  BoilerplateBudget budget(context.limits);
  walk_boilerplate(source, budget, [&](const BoilerplateEntry& entry) {
    // Credential files are never copied, so their placeholders are never asked for.
    if (entry.kind != BoilerplateEntry::Kind::File || is_credential_file(entry.rel_path)) return;
    mode_t mode = 0;
    const FileRead read = read_source(source, entry, budget.bytes_left(), mode);
    if (read.error == EFBIG) budget.bytes_exceeded();
    if (!read.ok()) return;
    budget.take_bytes(read.bytes->size());
    if (!is_valid_utf8(*read.bytes)) return;
    for_each_placeholder(*read.bytes,
                         [&](const PlaceholderMatch& m) { files_by_name[std::string(m.name)].insert(entry.rel_path); });
  });
  std::vector<BoilerplateVariable> out;
  for (auto& [name, files] : files_by_name) out.push_back({name, {files.begin(), files.end()}});
  return out;
}

// The destination, judged by the project-folder rule, opened once (made when missing) and
// judged again where it was opened; everything is made and written relative to it.
ProjectFolder open_destination(const std::string& dest_path, const BoilerplateContext& context) {
  try {
    return ProjectFolder::open_project(dest_path, ProjectFolderRule{context.home, context.app_data_dir}, true);
  } catch (const ProjectFileError& e) {
    throw CommandError(fmt::format("Failed to create destination: {}", e.what()));
  }
}

// Whether the folder holds anything once the stale writer temporaries are cleared: a copy
// killed long ago leaves nothing that counts as content. A fresh temporary may be a running
// writer's, so it stays and counts. A folder that cannot be listed counts as holding entries,
// so nothing is overwritten unasked.
bool holds_entries(const ProjectFolder& folder) {
  remove_stale_write_temporaries(folder.fd());
  try {
    return !folder.list_open(folder.fd(), {}, 1).empty();
  } catch (const ProjectFileError&) {
    return true;
  }
}

// Copies the boilerplate's entries into the destination as the walk reaches them. Every
// folder, file and link below the destination is reached through the door: a link inside the
// destination is followed (.claude -> config/claude takes the copy's .claude files), one that
// leads out stops the copy with the door's words.
class BoilerplateCopier {
 public:
  BoilerplateCopier(const ProjectFolder& source, const ProjectFolder& dest,
                    const std::vector<std::pair<std::string, std::string>>& values, const ReplaceLook* look)
      : source_(source), dest_(dest), look_(look) {
    for (const auto& [name, value] : values) values_[name] = value;
  }

  void copy(const BoilerplateEntry& entry, BoilerplateBudget& budget) {
    using K = BoilerplateEntry::Kind;
    // A repository's own files are never written, whatever the boilerplate holds.
    if (inside_git(entry.rel_path)) {
      result_.skipped.push_back(fmt::format("Skipped {}: nothing inside .git is written", entry.rel_path));
      return;
    }
    while (!chain_.empty() && chain_.back().first != entry.folder_rel) chain_.pop_back();
    const int folder = chain_.empty() ? dest_.fd() : chain_.back().second.get();
    if (entry.kind == K::Folder) return copy_folder(entry, folder);
    if (entry.kind == K::Special) {
      result_.skipped.push_back(fmt::format("Skipped {}: not a regular file", entry.rel_path));
      return;
    }
    // Never copied, so never replaced either: a key or a password file in the destination stays.
    if (is_credential_file_name(entry.name)) {
      result_.skipped.push_back(fmt::format("Skipped {}: credential files are not copied", entry.rel_path));
      return;
    }
    if (entry.kind == K::Link) return copy_link(entry);
    copy_file(entry, folder, budget);
  }

  // Folder modes last, deepest first, so a read-only folder does not stop its own copy.
  BoilerplateCopy finish() {
    chain_.clear();
    for (auto it = folder_modes_.rbegin(); it != folder_modes_.rend(); ++it) {
      try {
        dest_.set_folder_mode(it->first, it->second);
      } catch (const ProjectFileError&) {
        // gone meanwhile: its files were copied, only its mode is not the boilerplate's
      }
    }
    return std::move(result_);
  }

 private:
  fs::path target_of(const BoilerplateEntry& entry) const { return dest_.real() / entry.rel_path; }

  // Made, or an existing one opened (through a link inside, to where it leads) and cleared of
  // the stale temporaries of killed writers before anything is copied into it.
  void copy_folder(const BoilerplateEntry& entry, int parent) {
    bool made = false;
    UniqueFd opened;
    try {
      opened = dest_.open_child_folder(parent, entry.folder_rel, entry.name, true, &made);
    } catch (const ProjectFileError& e) {
      throw CommandError(fmt::format("Failed to create dir: {}", e.what()));
    }
    if (!made) remove_stale_write_temporaries(opened.get());
    chain_.emplace_back(entry.rel_path, std::move(opened));
    const FileFacts facts = source_.stat_in(entry.folder, entry.folder_rel, entry.name);
    if (facts.kind == EntryKind::Folder) folder_modes_.emplace_back(entry.rel_path, facts.mode & 0777);
  }

  // The link's own text, as a link in the destination that replaces whatever entry is there.
  void copy_link(const BoilerplateEntry& entry) {
    try {
      dest_.put_link(entry.rel_path, source_.link_text(entry.rel_path));
    } catch (const ProjectFileError& e) {
      throw CommandError(fmt::format("Failed to copy {}: {}", display_path(target_of(entry)), e.what()));
    }
    ++result_.files_copied;
  }

  // Text with its placeholders filled, anything else byte for byte, with the file's mode.
  void copy_file(const BoilerplateEntry& entry, int folder, BoilerplateBudget& budget) {
    const fs::path target = target_of(entry);
    mode_t mode = 0644;
    const FileRead read = read_source(source_, entry, budget.bytes_left(), mode);
    if (read.error == EFBIG) budget.bytes_exceeded();
    if (!read.ok()) throw CommandError(fmt::format("Failed to copy {}: {}", display_path(target), read.error_text));
    const std::string& bytes = *read.bytes;
    budget.take_bytes(bytes.size());
    const bool text = is_valid_utf8(bytes);
    std::string_view out = bytes;
    if (text && substitute_placeholders(bytes, values_, replaced_)) out = replaced_;
    try {
      // Not synced file by file: a copy is a new project, and a rerun with overwrite redoes it.
      dest_.write_in(folder, entry.folder_rel, entry.name, out,
                     {.mode = mode, .replace = true, .sync = false, .look = look_});
    } catch (const ProjectFileError& e) {
      throw CommandError(text ? fmt::format("Failed to write {}: {}", display_path(target), e.what())
                              : fmt::format("Failed to copy {}: {}", display_path(target), e.what()));
    }
    ++result_.files_copied;
  }

  const ProjectFolder& source_;
  const ProjectFolder& dest_;
  const ReplaceLook* look_;
  std::unordered_map<std::string, std::string> values_;
  BoilerplateCopy result_;
  std::vector<std::pair<std::string, mode_t>> folder_modes_;  // relative path and mode
  // The open folders from the destination down to the entry being copied: the walk reaches a
  // folder before its contents, so an entry's folder is always on this chain.
  std::vector<std::pair<std::string, UniqueFd>> chain_;
  std::string replaced_;
};

}  // namespace

std::vector<BoilerplateVariable> detect_boilerplate_variables(AppState& state, const std::string& boilerplate_path) {
  return detect_variables(boilerplate_path, context_of(state));
}

BoilerplateCopy copy_boilerplate(const std::string& boilerplate_path, const std::string& dest_path,
                                 const std::vector<std::pair<std::string, std::string>>& values, bool overwrite,
                                 const BoilerplateContext& context) {
  refuse_nul_in_path(boilerplate_path);
  refuse_nul_in_path(dest_path);
  if (path_kind(boilerplate_path) != PathKind::Folder)
    throw CommandError(fmt::format("Boilerplate folder not found: {}", boilerplate_path));
  const ProjectFolder source = open_source(boilerplate_path, context);
  // The new project is registered, so its folder must be one the path guard can stand on.
  refuse_folder(dest_path, "destination", context);
  const auto dest_resolved = canonicalize_lenient(dest_path);
  const auto inside_source = [&](const fs::path& dest) { return any_root_contains(dest, {source.real()}); };
  if (!dest_resolved || inside_source(*dest_resolved))
    throw CommandError(fmt::format("Destination must be outside the boilerplate folder: {}", dest_path));
  // A boilerplate over a limit is refused before anything is made or copied, not part way.
  measure_boilerplate(source, context.limits);

  const ProjectFolder dest = open_destination(dest_path, context);
  if (inside_source(dest.real()))  // moved there between the check and the open
    throw CommandError(fmt::format("Destination must be outside the boilerplate folder: {}", dest_path));
  if (holds_entries(dest) && !overwrite)
    throw CommandError(
        fmt::format("Destination already exists and is not empty: {}. Enable overwrite to proceed.", dest_path));

  BoilerplateCopier copier(source, dest, values, context.look);
  BoilerplateBudget budget(context.limits);
  // Each entry is copied as the walk reaches it; only the folders' modes wait for the end.
  walk_boilerplate(source, budget, [&](const BoilerplateEntry& entry) { copier.copy(entry, budget); });
  return copier.finish();
}

namespace {

std::string deploy_reason(const std::exception& e, std::string_view platform) {
  if (const auto* file = dynamic_cast<const deploy::DeployFileError*>(&e)) {
    switch (file->step()) {
      case deploy::DeployStep::NoRoot: return fmt::format("Unknown platform: {}", platform);
      case deploy::DeployStep::CreateDir: return fmt::format("Failed to create dir: {}", file->detail());
      case deploy::DeployStep::Write: return fmt::format("Failed to write: {}", file->detail());
      default: break;
    }
  }
  return e.what();
}

}  // namespace

BoilerplateResult create_project_from_boilerplate(AppState& state, AppHandle& app, const BoilerplateRequest& req) {
  BoilerplateContext context = context_of(state);
  // A write into a tracked file (a copy with overwrite, a deploy) announces its bytes before it
  // lands, and an outside edit of one is recorded before the write replaces it.
  drift::OverwriteWatch watch(*state.db, drift::folder_rule_of(state));
  const ReplaceLook* look = &watch;
  context.look = look;
  BoilerplateCopy copy = copy_boilerplate(req.boilerplate_path, req.dest_path, req.variables, req.overwrite, context);

  BoilerplateResult result;
  result.files_copied = copy.files_copied;
  result.failures = std::move(copy.skipped);
  // Registered before the deploys, so their log rows have a project to belong to.
  const std::string platform = req.platforms.empty() ? std::string("claude") : req.platforms.front();
  const deploy::Project project = deploy::add_project(state, req.project_name, req.dest_path, platform);

  const deploy::ProjectFolderRule rule = deploy::project_folder_rule(state);
  // The skills are read under the lock; the files are written without it; the rows of what was
  // deployed are written under it again.
  std::vector<std::pair<std::optional<library::Skill>, std::string>> skills;  // each, or why it is not there
  {
    auto db = state.lock_db();
    for (const auto& id : req.artifact_ids) {
      try {
        skills.emplace_back(library::get_skill_by_id(*db, id), "");
      } catch (const DbError& e) {
        skills.emplace_back(std::nullopt, fmt::format("skill {}: {}", id, e.what()));
      }
    }
  }
  std::vector<std::pair<const library::Skill*, std::string>> deployed;
  for (const auto& [found, missing] : skills) {
    if (!found) {
      result.failures.push_back(missing);
      continue;
    }
    const library::Skill& skill = *found;
    for (const auto& target_platform : req.platforms) {
      try {
        deploy::write_skill_into_folder(req.dest_path, skill, target_platform, &rule, look);
      } catch (const CommandError& e) {
        result.failures.push_back(
            fmt::format("{} \u2192 {}: {}", skill.name, target_platform, deploy_reason(e, target_platform)));
        continue;
      }
      ++result.artifacts_deployed;
      deployed.emplace_back(&skill, target_platform);
    }
  }
  {
    auto db = state.lock_db();
    for (const auto& [skill, target_platform] : deployed) {
      deploy::insert_sync_log(*db, project.id, skill->id, true, "deployed successfully");
      deploy::record_assignment(*db, project.id, skill->id, skill->version);
      deploy::log_deployment(*db, {.skill_id = skill->id,
                                   .skill_name = skill->name,
                                   .project_path = req.dest_path,
                                   .project_name = req.project_name,
                                   .platform = target_platform,
                                   .version = skill->version,
                                   .action = "deploy"});
    }
  }
  // Writing into a folder that is already tracked (with overwrite) is not drift either.
  watch.accept();
  watch.announce(app);
  result.project = deploy::get_project_with_skills(*state.lock_db(), project.id);
  return result;
}

void register_boilerplate_commands(CommandTable& t) {
  using K = CommandKind;
  t.add("detect_boilerplate_variables", K::Synchronous, detect_boilerplate_variables, {"boilerplatePath"});
  t.add("create_project_from_boilerplate", K::Synchronous, create_project_from_boilerplate, {"req"});
}

}  // namespace dm::lift
