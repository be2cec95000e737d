#include "lift/boilerplate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "app/command_table.h"
#include "deploy/deploy.h"
#include "deploy/deploy_rows.h"
#include "drift/own_writes.h"
#include "library/skill_rows.h"
#include "lift/placeholders.h"
#include "util/credential_files.h"
#include "util/files.h"
#include "util/io_faults.h"
#include "util/path_guard.h"
#include "util/time.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace dm::lift {
namespace fs = std::filesystem;

namespace {

// One folder's entries, sorted by name; counted against the budget as they are read, so a
// folder of millions of names stops at the limit instead of being held.
void walk_folder(const std::string& abs, const std::string& rel, size_t depth, BoilerplateBudget& budget,
                 const std::function<void(const BoilerplateEntry&)>& visit) {
  budget.enter_depth(depth);
  DIR* dir = ::opendir(abs.c_str());
  if (!dir) return;  // an unreadable folder is listed without its contents
  std::vector<std::pair<std::string, BoilerplateEntry::Kind>> children;
  try {
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == ".." || name == ".git") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::lstat((abs + "/" + std::string(name)).c_str(), &st) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
      }
      using K = BoilerplateEntry::Kind;
      const K kind = type == DT_DIR ? K::Folder : type == DT_LNK ? K::Link : type == DT_REG ? K::File : K::Special;
      budget.take_entries(1);
      children.emplace_back(std::string(name), kind);
    }
  } catch (...) {
    ::closedir(dir);
    throw;
  }
  ::closedir(dir);
  std::sort(children.begin(), children.end());
  for (auto& [name, kind] : children) {
    std::string child_rel = rel.empty() ? name : rel + "/" + name;
    visit({child_rel, kind});
    if (kind == BoilerplateEntry::Kind::Folder) walk_folder(abs + "/" + name, child_rel, depth + 1, budget, visit);
  }
}

// The whole content of a regular file opened without following a link and without blocking,
// refused once it holds more than `max_bytes`. Fills `mode` with its permission bits. Returns
// the errno of a failure, EFBIG past the limit, or 0.
int read_source(const std::string& path, std::string& bytes, mode_t& mode, uint64_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return EFBIG;
  mode = st.st_mode & 0777;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (true) {
    if (done == bytes.size()) {
      if (done >= max_bytes) return EFBIG;  // grown past the limit while being read
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(done + 65536, max_bytes + 1)));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (done > max_bytes) return EFBIG;
  bytes.resize(done);
  return 0;
}

// Our temporary copies are named ".{name}.{process id}.vellomar-copy"; one that a copy finds
// in the destination was left by a copy that was killed.
constexpr std::string_view kCopyTempSuffix = ".vellomar-copy";

std::string copy_temp_name(std::string_view name) { return fmt::format(".{}.{}{}", name, ::getpid(), kCopyTempSuffix); }

bool is_copy_temporary(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kCopyTempSuffix)) return false;
  const std::string_view body = name.substr(1, name.size() - 1 - kCopyTempSuffix.size());
  const size_t dot = body.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == body.size()) return false;
  return std::all_of(body.begin() + static_cast<std::ptrdiff_t>(dot) + 1, body.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Writes the file under a temporary name beside the target in the open folder `dir` (created
// exclusively, never through a link) and renames it into place within that folder, so a copy
// killed half way never leaves a short or empty file under the real name. A new name is taken
// without replacing anything; an existing entry is replaced by the rename (a link there is
// replaced, not followed). Returns the error text, or empty.
std::string write_new_or_replace(int dir, const std::string& name, std::string_view bytes, mode_t mode) {
  const std::string tmp = copy_temp_name(name);
  ::unlinkat(dir, tmp.c_str(), 0);  // a leftover of this same process, never a file of the boilerplate's
  UniqueFd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return os_error_text(errno);
  auto fail = [&](int err) {
    ::unlinkat(dir, tmp.c_str(), 0);
    return os_error_text(err);
  };
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);  // the mode exactly, whatever the umask
  while (!bytes.empty()) {
    const ssize_t n = io_write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (const int err = fd.close()) return fail(err);
  if (::renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EEXIST && errno != EINVAL) return fail(errno);  // EINVAL: no such rename here
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) return fail(errno);
  return {};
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

// Recreates a link with the same target text in the open folder `dir`; an existing entry is
// replaced by a rename, so nothing is ever written through a link. Returns the error text, or
// empty.
std::string copy_link(const std::string& source, int dir, const std::string& name) {
  std::string link(4096, '\0');
  const ssize_t n = ::readlink(source.c_str(), link.data(), link.size());
  if (n < 0) return os_error_text(errno);
  if (static_cast<size_t>(n) >= link.size()) return os_error_text(ENAMETOOLONG);
  link.resize(static_cast<size_t>(n));
  if (::symlinkat(link.c_str(), dir, name.c_str()) == 0) return {};
  if (errno != EEXIST) return os_error_text(errno);
  const std::string tmp = copy_temp_name(name);
  ::unlinkat(dir, tmp.c_str(), 0);  // a leftover of this same process
  if (::symlinkat(link.c_str(), dir, tmp.c_str()) != 0) return os_error_text(errno);
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir, tmp.c_str(), 0);
    return os_error_text(err);
  }
  return {};
}

// Removes the temporaries (files and links, never folders) that a killed copy left in the open
// folder, so a rerun ends as a clean copy. Returns whether any other entry is there.
bool clear_copy_temporaries(int dir) {
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!d) {
    if (listed >= 0) ::close(listed);
    return true;  // not listed: taken as holding entries, so nothing is overwritten unasked
  }
  bool any = false;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (is_copy_temporary(name) && ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
      stale.emplace_back(name);
      continue;
    }
    any = true;
  }
  ::closedir(d);
  for (const auto& name : stale) ::unlinkat(dir, name.c_str(), 0);
  return any;
}

// Makes (or opens) a folder of the copy in the open folder `parent`: an existing one must be a
// real folder, never a link, and is cleared of a killed copy's temporaries before anything is
// copied into it. Returns its descriptor, or -1 with `error` set.
int make_folder(int parent, const std::string& name, std::string& error) {
  const bool made = ::mkdirat(parent, name.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    error = os_error_text(errno);
    return -1;
  }
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = os_error_text(errno == ELOOP || errno == ENOTDIR ? EEXIST : errno);
    return -1;
  }
  if (!made) clear_copy_temporaries(fd);
  return fd;
}

// Throws when the folder may not be a boilerplate's source or destination.
void refuse_folder(const std::string& path, std::string_view role, const BoilerplateContext& context) {
  if (auto why = project_root_refusal(path, context.home, context.app_data_dir)) {
    if (role == "destination") throw CommandError(project_folder_refusal_text(path, *why));
    throw CommandError(fmt::format("Refused to use {} as a boilerplate: {}", lossy_utf8(path), *why));
  }
}

// Walks the boilerplate once without reading a file, counting its entries, depth and the sizes
// of the files a copy would read; throws the budget's text when a limit is met.
void measure_boilerplate(const fs::path& root, const BoilerplateLimits& limits) {
  BoilerplateBudget budget(limits);
  walk_boilerplate(root, budget, [&](const BoilerplateEntry& entry) {
    if (entry.kind != BoilerplateEntry::Kind::File ||
        is_credential_file_name(fs::path(entry.rel_path).filename().native()))
      return;
    struct stat st {};
    if (::lstat((root / entry.rel_path).c_str(), &st) == 0) budget.take_bytes(static_cast<uint64_t>(st.st_size));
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

void walk_boilerplate(const fs::path& root, BoilerplateBudget& budget,
                      const std::function<void(const BoilerplateEntry&)>& visit) {
  walk_folder(root.string(), "", 0, budget, visit);
}

namespace {

std::vector<BoilerplateVariable> detect_variables(const std::string& boilerplate_path,
                                                  const BoilerplateContext& context) {
  refuse_nul_in_path(boilerplate_path);
  std::error_code ec;
  if (!fs::exists(boilerplate_path, ec))
    throw CommandError(fmt::format("Boilerplate path does not exist: {}", boilerplate_path));
  refuse_folder(boilerplate_path, "boilerplate", context);
  std::map<std::string, std::set<std::string>> files_by_name;
  const std::string root = boilerplate_path;
  std::string bytes;
  BoilerplateBudget budget(context.limits);
  walk_boilerplate(root, budget, [&](const BoilerplateEntry& entry) {
    // Credential files are never copied, so their placeholders are never asked for.
    if (entry.kind != BoilerplateEntry::Kind::File || is_credential_file(entry.rel_path)) return;
    mode_t mode = 0;
    const int err = read_source(root + "/" + entry.rel_path, bytes, mode, budget.bytes_left());
    if (err == EFBIG) budget.bytes_exceeded();
    if (err != 0) return;
    budget.take_bytes(bytes.size());
    if (!is_valid_utf8(bytes)) return;
    for_each_placeholder(bytes,
                         [&](const PlaceholderMatch& m) { files_by_name[std::string(m.name)].insert(entry.rel_path); });
  });
  std::vector<BoilerplateVariable> out;
  for (auto& [name, files] : files_by_name) out.push_back({name, {files.begin(), files.end()}});
  return out;
}

}  // namespace

std::vector<BoilerplateVariable> detect_boilerplate_variables(AppState& state, const std::string& boilerplate_path) {
  return detect_variables(boilerplate_path, context_of(state));
}

BoilerplateCopy copy_boilerplate(const std::string& boilerplate_path, const std::string& dest_path,
                                 const std::vector<std::pair<std::string, std::string>>& values, bool overwrite,
                                 const BoilerplateContext& context) {
  refuse_nul_in_path(boilerplate_path);
  refuse_nul_in_path(dest_path);
  std::error_code ec;
  if (!fs::is_directory(boilerplate_path, ec))
    throw CommandError(fmt::format("Boilerplate folder not found: {}", boilerplate_path));
  refuse_folder(boilerplate_path, "boilerplate", context);
  // The new project is registered, so its folder must be one the path guard can stand on.
  refuse_folder(dest_path, "destination", context);
  const fs::path boilerplate = fs::canonical(boilerplate_path, ec);
  const auto dest_resolved = canonicalize_lenient(dest_path);
  if (ec || !dest_resolved || any_root_contains(*dest_resolved, {boilerplate}))
    throw CommandError(fmt::format("Destination must be outside the boilerplate folder: {}", dest_path));
  // A boilerplate over a limit is refused before anything is made or copied, not part way.
  measure_boilerplate(boilerplate, context.limits);

  // The destination is opened once, from the file-system root down without following a link,
  // and judged again where it was opened; everything is made and written relative to it.
  OpenedProjectFolder opened = open_project_folder(dest_path, context.home, context.app_data_dir, true);
  if (opened.refusal) throw CommandError(*opened.refusal);
  if (opened.fd < 0) throw CommandError(fmt::format("Failed to create destination: {}", os_error_text(opened.error)));
  const UniqueFd dest_fd(opened.fd);
  const fs::path& dest = opened.real;
  if (clear_copy_temporaries(dest_fd.get()) && !overwrite)
    throw CommandError(
        fmt::format("Destination already exists and is not empty: {}. Enable overwrite to proceed.", dest_path));

  std::unordered_map<std::string, std::string> map;
  for (const auto& [name, value] : values) map[name] = value;

  BoilerplateCopy copy;
  std::vector<std::pair<std::string, mode_t>> folders;  // relative path and mode
  // The open folders from the destination down to the entry being copied: the walk reaches a
  // folder before its contents, so an entry's folder is always on this chain.
  std::vector<std::pair<std::string, std::unique_ptr<UniqueFd>>> chain;
  std::string bytes, replaced;
  BoilerplateBudget budget(context.limits);
  // Each entry is copied as the walk reaches it; only the folders' modes wait for the end.
  walk_boilerplate(boilerplate, budget, [&](const BoilerplateEntry& entry) {
    const std::string source = boilerplate.string() + "/" + entry.rel_path;
    const fs::path target = dest / entry.rel_path;
    using K = BoilerplateEntry::Kind;
    // A repository's own files are never written, whatever the boilerplate holds.
    if (inside_git(entry.rel_path)) {
      copy.skipped.push_back(fmt::format("Skipped {}: nothing inside .git is written", entry.rel_path));
      return;
    }
    const size_t slash = entry.rel_path.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : entry.rel_path.substr(0, slash);
    const std::string name = slash == std::string::npos ? entry.rel_path : entry.rel_path.substr(slash + 1);
    while (!chain.empty() && chain.back().first != parent) chain.pop_back();
    const int dir = chain.empty() ? dest_fd.get() : chain.back().second->get();
    if (entry.kind == K::Folder) {
      // Every folder of the copy is a real folder inside the destination (made here or checked
      // not to be a link), so no later entry can be written through a link.
      std::string error;
      auto made = std::make_unique<UniqueFd>(make_folder(dir, name, error));
      if (made->get() < 0) throw CommandError(fmt::format("Failed to create dir: {}", error));
      chain.emplace_back(entry.rel_path, std::move(made));
      struct stat st {};
      if (::lstat(source.c_str(), &st) == 0) folders.emplace_back(entry.rel_path, st.st_mode & 0777);
      return;
    }
    if (entry.kind == K::Special) {
      copy.skipped.push_back(fmt::format("Skipped {}: not a regular file", entry.rel_path));
      return;
    }
    // Never copied, so never replaced either: a key or a password file in the destination stays.
    if (is_credential_file_name(name)) {
      copy.skipped.push_back(fmt::format("Skipped {}: credential files are not copied", entry.rel_path));
      return;
    }
    if (entry.kind == K::Link) {
      if (auto error = copy_link(source, dir, name); !error.empty())
        throw CommandError(fmt::format("Failed to copy {}: {}", display_path(target), error));
      ++copy.files_copied;
      return;
    }
    mode_t mode = 0644;
    const int err = read_source(source, bytes, mode, budget.bytes_left());
    if (err == EFBIG) budget.bytes_exceeded();
    if (err != 0) throw CommandError(fmt::format("Failed to copy {}: {}", display_path(target), os_error_text(err)));
    budget.take_bytes(bytes.size());
    const bool text = is_valid_utf8(bytes);
    std::string_view out = bytes;
    if (text && substitute_placeholders(bytes, map, replaced)) out = replaced;
    if (auto error = write_new_or_replace(dir, name, out, mode); !error.empty())
      throw CommandError(text ? fmt::format("Failed to write {}: {}", display_path(target), error)
                              : fmt::format("Failed to copy {}: {}", display_path(target), error));
    if (context.keep_written) copy.written.push_back(drift::own_write(target, out));
    ++copy.files_copied;
  });
  chain.clear();
  // Folder modes last, deepest first, so a read-only folder does not stop its own copy; each
  // folder opened again below the destination, never through a link.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const UniqueFd folder(open_folder_below(dest_fd.get(), it->first, false));
    if (folder.get() >= 0) ::fchmod(folder.get(), it->second);
  }
  return copy;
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

BoilerplateResult create_project_from_boilerplate(AppState& state, const BoilerplateRequest& req) {
  BoilerplateContext context = context_of(state);
  // Only a copy over files the inventory tracks (with overwrite) keeps what it wrote.
  context.keep_written = drift::inventory_tracks_below(*state.db, {fs::path(req.dest_path)}).front();
  const std::string written_since = now_rfc3339();
  BoilerplateCopy copy = copy_boilerplate(req.boilerplate_path, req.dest_path, req.variables, req.overwrite, context);

  BoilerplateResult result;
  result.files_copied = copy.files_copied;
  result.failures = std::move(copy.skipped);
  // Registered before the deploys, so their log rows have a project to belong to.
  const std::string platform = req.platforms.empty() ? std::string("claude") : req.platforms.front();
  const deploy::Project project = deploy::add_project(state, req.project_name, req.dest_path, platform);

  const deploy::ProjectFolderRule rule = deploy::project_folder_rule(state);
  std::vector<drift::OwnWrite> written = std::move(copy.written);
  {
    auto db = state.lock_db();
    for (const auto& id : req.artifact_ids) {
      library::Skill skill;
      try {
        skill = library::get_skill_by_id(*db, id);
      } catch (const DbError& e) {
        result.failures.push_back(fmt::format("skill {}: {}", id, e.what()));
        continue;
      }
      for (const auto& target_platform : req.platforms) {
        try {
          deploy::DeployedFile file = deploy::write_skill_into_folder(req.dest_path, skill, target_platform, &rule);
          if (file.changed) written.push_back(drift::own_write(std::move(file.target), file.written));
        } catch (const CommandError& e) {
          result.failures.push_back(
              fmt::format("{} \u2192 {}: {}", skill.name, target_platform, deploy_reason(e, target_platform)));
          continue;
        }
        ++result.artifacts_deployed;
        deploy::insert_sync_log(*db, project.id, skill.id, true, "deployed successfully");
        deploy::record_assignment(*db, project.id, skill.id, skill.version);
        deploy::log_deployment(*db, {.skill_id = skill.id,
                                     .skill_name = skill.name,
                                     .project_path = req.dest_path,
                                     .project_name = req.project_name,
                                     .platform = target_platform,
                                     .version = skill.version,
                                     .action = "deploy"});
      }
    }
  }
  // Writing into a folder that is already tracked (with overwrite) is not drift either.
  drift::accept_own_writes(*state.db, written, written_since);
  result.project = deploy::get_project_with_skills(*state.lock_db(), project.id);
  return result;
}

void register_boilerplate_commands(CommandTable& t) {
  using K = CommandKind;
  t.add("detect_boilerplate_variables", K::Synchronous, detect_boilerplate_variables, {"boilerplatePath"});
  t.add("create_project_from_boilerplate", K::Synchronous, create_project_from_boilerplate, {"req"});
}

}  // namespace dm::lift
