#include "util/path_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

#include "util/log.h"
#include "util/utf8.h"

namespace dm {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "vellomar_lib::path_guard";

bool holds_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

// The path read component by component: trailing separators and "." components name no
// further place, so they are dropped before a parent or a file name is taken.
fs::path trimmed(const fs::path& p) {
  fs::path t = p;
  while (t.has_relative_path()) {
    const fs::path name = t.filename();
    if (!name.empty() && name != ".") break;
    t = t.parent_path();
  }
  return t;
}

thread_local CanonicalPathCache* t_path_cache = nullptr;

std::optional<fs::path> canonical_of(const fs::path& p) {
  if (p.empty() || holds_nul(p)) return std::nullopt;
  if (t_path_cache) {
    if (const fs::path* known = t_path_cache->find(p)) return *known;
  }
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  if (t_path_cache) t_path_cache->remember(p, c);
  return c;
}

// A path whose entry exists but does not resolve: a dangling link (or one that loops).
// Where it would lead cannot be known, so nothing beneath it is resolved. Asked by reading the
// link (as resolving does), not by looking the entry up: a path below a project is never looked
// at by name, only its links read.
bool is_unresolvable_entry(const fs::path& p) {
  char first = 0;
  return ::readlink(p.c_str(), &first, 1) >= 0;
}

// The components that name places: no empty trailing component, no ".".
std::vector<fs::path> named_components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p) {
    if (c.empty() || c == ".") continue;
    out.push_back(c);
  }
  return out;
}

std::string shown_with_nul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == '\0') {
      out += "\\0";
    } else {
      out += ch;
    }
  }
  return lossy_utf8(out);
}

// A stored project path or a home assistant folder the guard refuses is reported once per
// process, not on every check. `what` names the kind of folder ("project folder").
void log_refused_root_once(std::string_view what, const std::string& text, const std::string& why) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  {
    std::lock_guard lock(mutex);
    if (!logged.insert(text).second) return;
  }
  log::warn(kLogTarget, "{} {} is not used by the path guard: {}", what, shown_with_nul(text), why);
}

}  // namespace

CanonicalPathCache::CanonicalPathCache() : previous_(t_path_cache) { t_path_cache = this; }
CanonicalPathCache::~CanonicalPathCache() { t_path_cache = previous_; }

const fs::path* CanonicalPathCache::find(const fs::path& p) const {
  const auto it = resolved_.find(p.native());
  return it == resolved_.end() ? nullptr : &it->second;
}

void CanonicalPathCache::remember(const fs::path& p, const fs::path& canonical) {
  resolved_.emplace(p.native(), canonical);
}

std::string display_path(const fs::path& path) { return lossy_utf8(path.native()); }

void refuse_nul_in_path(std::string_view path_text) {
  if (path_text.find('\0') != std::string_view::npos) {
    throw PathGuardError(fmt::format("path contains a NUL byte: {}", shown_with_nul(path_text)));
  }
}

std::optional<fs::path> normalize_relative_path(const fs::path& path) {
  fs::path out;
  for (const auto& c : path) {
    if (c.empty() || c == ".") continue;
    if (c == "..") return std::nullopt;
    out /= c;
  }
  return out;
}

bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

fs::path safe_join(const fs::path& base, const fs::path& rel) {
  refuse_nul_in_path(base.native());
  refuse_nul_in_path(rel.native());
  const auto normalized = normalize_relative_path(rel);
  if (!normalized) throw PathGuardError(fmt::format("path traversal rejected: {}", display_path(rel)));
  if (!normalized->empty() && normalized->native().front() == '/') {
    throw PathGuardError(fmt::format("absolute path rejected in safe_join: {}", display_path(rel)));
  }
  const fs::path joined = base / *normalized;

  const auto canonical_base = canonical_of(base);
  if (!canonical_base) return joined;  // a base not made yet holds nothing that could lead out

  const fs::path t = trimmed(joined);
  if (!t.has_relative_path()) return joined;
  const fs::path parent = t.parent_path();
  if (parent.empty()) return joined;
  // A parent that does not exist yet is judged by its deepest existing ancestor, so a link
  // further up that leads out of the base is caught before folders are made through it.
  const auto canonical_parent = canonicalize_lenient(parent);
  if (!canonical_parent || !any_root_contains(*canonical_parent, {*canonical_base})) {
    throw PathGuardError(fmt::format("resolved path escapes base: {} not under {}",
                                     display_path(canonical_parent.value_or(parent)), display_path(*canonical_base)));
  }
  return joined;
}

std::optional<fs::path> canonicalize_lenient(const fs::path& path) {
  if (holds_nul(path)) return std::nullopt;
  if (auto c = canonical_of(path)) return c;
  fs::path tail;
  fs::path current = path;
  while (true) {
    const fs::path t = trimmed(current);
    if (is_unresolvable_entry(t)) return std::nullopt;
    if (!t.has_relative_path()) return std::nullopt;
    const fs::path name = t.filename();
    if (name == "..") return std::nullopt;
    const fs::path parent = t.parent_path();
    if (auto canonical_parent = canonical_of(parent)) {
      return normalize_relative_path(*canonical_parent / name / tail);
    }
    tail = tail.empty() ? name : name / tail;
    current = parent;
  }
}

bool is_folder_or_missing(std::string_view path_text) {
  if (path_text.find('\0') != std::string_view::npos) return false;
  struct stat st {};
  if (::stat(std::string(path_text).c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Only "no such entry" means missing; "a/file.md/" fails with "not a directory".
  return errno == ENOENT;
}

PathKind path_kind(std::string_view path_text, int* err) {
  if (err) *err = 0;
  if (path_text.find('\0') != std::string_view::npos) {
    if (err) *err = EINVAL;
    return PathKind::Unknown;
  }
  struct stat st {};
  if (::stat(std::string(path_text).c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::NotFolder;
  if (err) *err = errno;
  return errno == ENOENT ? PathKind::Missing : PathKind::Unknown;
}

void refuse_file_system_root(std::string_view path_text, std::string_view verb) {
  const fs::path p{std::string(path_text)};
  const auto c = canonical_of(p.is_absolute() ? p : fs::absolute(p));
  if (c && !c->has_relative_path()) {
    throw PathGuardError(fmt::format("Refused to {} the whole file system: choose a folder below it", verb));
  }
}

namespace {

// The folders that are never a project: exactly these, and everything below the trees.
constexpr std::string_view kSystemFolders[] = {"/etc",  "/usr", "/bin", "/sbin", "/boot", "/dev",
                                               "/proc", "/sys", "/run", "/var",  "/srv",  "/opt"};
constexpr std::string_view kSystemTrees[] = {"/etc", "/proc", "/sys",       "/dev",     "/boot",      "/usr",
                                             "/bin", "/sbin", "/var/spool", "/var/lib", "/var/cache", "/var/log"};
// The administrator's home: a system folder unless the user's home lies in it.
constexpr std::string_view kAdminHome = "/root";
// Folders of the home whose files run commands or hold keys (ssh's config and rc, the login
// autostart and user services, the programs first on the search path): never a project.
constexpr std::string_view kGuardedHomeTrees[] = {".ssh", ".gnupg", ".config/autostart", ".config/systemd",
                                                  ".local/bin"};

struct SystemFolders {
  std::vector<fs::path> exact;  // as written and where they lead (/bin is /usr/bin on merged systems)
  std::vector<fs::path> trees;
};

// Found once: system folders do not move while the application runs.
const SystemFolders& system_folders() {
  static const SystemFolders folders = [] {
    SystemFolders f;
    auto both = [](std::vector<fs::path>& into, const fs::path& p) {
      into.push_back(p);
      std::error_code ec;
      const fs::path c = fs::canonical(p, ec);
      if (!ec && c != p && c.has_relative_path()) into.push_back(c);
    };
    for (std::string_view s : kSystemFolders) both(f.exact, fs::path(std::string(s)));
    for (std::string_view s : kSystemTrees) both(f.trees, fs::path(std::string(s)));
    // Every /lib* folder (lib, lib32, lib64, libx32, ...), named as the system names them, with
    // everything below it, as the binaries are.
    std::error_code ec;
    for (fs::directory_iterator it("/", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().native().starts_with("lib")) both(f.trees, it->path());
    }
    for (std::string_view s : {"/lib", "/lib32", "/lib64", "/libx32"}) f.trees.emplace_back(std::string(s));
    return f;
  }();
  return folders;
}

bool is_system_folder(const fs::path& p) {
  const SystemFolders& sys = system_folders();
  const auto parts = named_components(p);
  for (const auto& folder : sys.exact) {
    if (named_components(folder) == parts) return true;
  }
  return any_root_contains(p, sys.trees);
}

// The forms of a path that are judged: as written (without "." and trailing separators) and,
// when it differs, where its links lead.
std::vector<fs::path> judged_forms(const fs::path& p) {
  std::vector<fs::path> forms{trimmed(p.lexically_normal())};
  if (auto c = canonicalize_lenient(p); c && *c != forms.front()) forms.push_back(trimmed(*c));
  return forms;
}

// `path` is `folder` or lies above it (a folder that holds it).
bool holds_or_is(const fs::path& path, const fs::path& folder) { return any_root_contains(folder, {path}); }

}  // namespace

namespace {

const std::string kRootText = "it must be an absolute path other than the root folder";

// The rule applied to the forms of one path (as written, and where its links lead).
std::optional<std::string> refusal_of_forms(const std::vector<fs::path>& forms, const std::optional<fs::path>& home,
                                            const std::optional<fs::path>& app_data_dir) {
  for (const auto& f : forms) {
    if (!f.has_relative_path()) return kRootText;
  }
  const std::vector<fs::path> homes = home && home->is_absolute() ? judged_forms(*home) : std::vector<fs::path>{};
  const fs::path admin_home{std::string(kAdminHome)};
  const bool home_in_admin_home =
      std::any_of(homes.begin(), homes.end(), [&](const fs::path& h) { return any_root_contains(h, {admin_home}); });
  for (const auto& f : forms) {
    if (is_system_folder(f)) return "it is a system folder";
    if (!home_in_admin_home && any_root_contains(f, {admin_home})) return "it is a system folder";
  }
  for (const auto& h : homes) {
    for (const auto& f : forms) {
      if (holds_or_is(f, h)) return "it is the home folder or a folder above it";
      for (std::string_view sub : kGuardedHomeTrees) {
        if (any_root_contains(f, {h / sub})) return "it holds the home's keys or programs run at login";
      }
    }
  }
  if (app_data_dir && app_data_dir->is_absolute()) {
    for (const auto& d : judged_forms(*app_data_dir)) {
      for (const auto& f : forms) {
        if (holds_or_is(f, d) || any_root_contains(f, {d}))
          return "it is the application's data folder, a folder inside it or above it";
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> project_root_refusal(std::string_view path_text, const std::optional<fs::path>& home,
                                                const std::optional<fs::path>& app_data_dir) {
  if (path_text.find('\0') != std::string_view::npos) return kRootText;
  const fs::path p{std::string(path_text)};
  if (!p.is_absolute()) return kRootText;
  if (!is_folder_or_missing(path_text)) return "it exists and is not a folder";
  return refusal_of_forms(judged_forms(p), home, app_data_dir);
}

std::optional<std::string> source_path_refusal(std::string_view path_text, const std::optional<fs::path>& home,
                                               const std::optional<fs::path>& app_data_dir) {
  if (path_text.find('\0') != std::string_view::npos) return kRootText;
  const fs::path p{std::string(path_text)};
  if (!p.is_absolute()) return kRootText;
  return refusal_of_forms(judged_forms(p), home, app_data_dir);
}

std::optional<fs::path> judged_root_folder(const std::string& text, const std::optional<fs::path>& home,
                                           const std::optional<fs::path>& app_data_dir, std::string* why) {
  if (why) why->clear();
  auto refused = [&](std::string reason) -> std::optional<fs::path> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  const fs::path p{text};
  if (text.find('\0') != std::string::npos || !p.is_absolute()) return refused(kRootText);
  auto c = canonical_of(p);
  if (!c) return std::nullopt;  // missing: nothing to use
  std::error_code ec;
  if (!fs::is_directory(*c, ec)) {
    if (!ec) return refused("it exists and is not a folder");
    return std::nullopt;
  }
  std::vector<fs::path> forms{trimmed(p.lexically_normal())};
  if (*c != forms.front()) forms.push_back(*c);
  if (auto reason = refusal_of_forms(forms, home, app_data_dir)) return refused(std::move(*reason));
  return c;
}

std::vector<fs::path> allowed_roots(const std::optional<fs::path>& app_data_dir,
                                    const std::vector<std::string>& project_paths,
                                    const std::optional<fs::path>& home) {
  std::vector<fs::path> roots;
  // The file-system root is never a root of the guard: it would allow everything.
  if (app_data_dir) {
    if (auto c = canonical_of(*app_data_dir); c && c->has_relative_path()) roots.push_back(std::move(*c));
  }
  // A relative project path would widen the guard to wherever the process happens to run; a
  // system folder, the home folder or the data folder would open what no project may. The
  // home's assistant folders are judged alike: one that is a link to /etc or to the home itself
  // would make that a root.
  auto add_judged = [&](std::string_view what, const std::string& text) {
    std::string why;
    if (auto c = judged_root_folder(text, home, app_data_dir, &why)) {
      roots.push_back(std::move(*c));
    } else if (!why.empty()) {
      log_refused_root_once(what, text, why);
    }
  };
  for (const auto& text : project_paths) add_judged("project folder", text);
  if (home) {
    for (std::string_view folder : kGuardedHomeFolders) add_judged("assistant folder", (*home / folder).native());
  }
  return roots;
}

int open_folder_below(int base_fd, const fs::path& rel, bool create) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  if (rel.is_absolute() || holds_nul(rel)) {
    errno = EINVAL;
    return -1;
  }
  int current = ::openat(base_fd, ".", kFlags);
  for (const auto& part : named_components(rel)) {
    if (current < 0) return -1;
    int next = -1;
    if (part == "..") {
      errno = EINVAL;
    } else {
      next = ::openat(current, part.c_str(), kFlags);
      if (next < 0 && errno == ENOENT && create) {
        if (::mkdirat(current, part.c_str(), 0777) == 0 || errno == EEXIST) {
          next = ::openat(current, part.c_str(), kFlags);
        }
      }
    }
    const int err = errno;
    ::close(current);
    errno = err;
    current = next;
  }
  return current;
}

int open_folder_without_links(const fs::path& folder, bool create) {
  if (!folder.is_absolute()) {
    errno = EINVAL;
    return -1;
  }
  const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return -1;
  const int fd = open_folder_below(root, folder.relative_path(), create);
  const int err = errno;
  ::close(root);
  errno = err;
  return fd;
}

std::optional<fs::path> open_folder_path(int fd) {
  std::string link(PATH_MAX, '\0');
  const ssize_t n = ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), link.data(), link.size());
  if (n <= 0 || static_cast<size_t>(n) >= link.size() || link.front() != '/') return std::nullopt;
  link.resize(static_cast<size_t>(n));
  return fs::path(std::move(link));
}

std::string project_folder_refusal_text(std::string_view path_text, std::string_view reason) {
  return fmt::format("Refused to use {} as a project folder: {}", lossy_utf8(path_text), reason);
}

bool can_widen_guard(std::string_view path_text, const std::optional<fs::path>& home,
                     const std::optional<fs::path>& app_data_dir) {
  return !project_root_refusal(path_text, home, app_data_dir);
}

bool any_root_contains(const fs::path& path, const std::vector<fs::path>& roots) {
  if (!path.is_absolute() || holds_nul(path)) return false;
  const auto parts = named_components(path);
  for (const auto& part : parts) {
    if (part == "..") return false;  // lexically under a root says nothing about where it leads
  }
  for (const auto& root : roots) {
    if (!root.is_absolute()) continue;
    const auto root_parts = named_components(root);
    if (root_parts.size() > parts.size()) continue;
    if (std::equal(root_parts.begin(), root_parts.end(), parts.begin())) return true;
  }
  return false;
}

bool is_app_owned_file(const fs::path& resolved, const fs::path& app_data_dir) {
  const fs::path file = trimmed(canonicalize_lenient(resolved).value_or(resolved.lexically_normal()));
  const fs::path dir = trimmed(canonicalize_lenient(app_data_dir).value_or(app_data_dir.lexically_normal()));
  const auto parts = named_components(file);
  const auto dir_parts = named_components(dir);
  if (parts.size() <= dir_parts.size() || !std::equal(dir_parts.begin(), dir_parts.end(), parts.begin())) return false;
  // The first name below the data folder decides: the file itself, or a folder that would be
  // made in its place ("config.json/.cursor/rules/x.md").
  const std::string name = parts[dir_parts.size()].native();
  return name == "config.json" || name.starts_with("vellomar.db");
}

bool is_inside_git_folder(const fs::path& path) {
  for (const auto& c : path) {
    if (c == ".git") return true;
  }
  return false;
}

bool names_a_folder(std::string_view path_text) {
  return path_text == "." || path_text.ends_with('/') || path_text.ends_with("/.");
}

std::string sanitize_file_stem(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool previous_replaced = false;
  // Byte by byte: every byte of a multi-byte character is replaced, and a run of replaced
  // bytes gives one "-", so this equals the rule applied per character.
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (kept) {
      out += ch;
      previous_replaced = false;
    } else {
      if (!out.empty() && !previous_replaced) out += '-';
      previous_replaced = true;
    }
  }
  const size_t first = out.find_first_not_of("-.");
  if (first == std::string::npos) return "unnamed";
  const size_t last = out.find_last_not_of("-.");
  return out.substr(first, last - first + 1);
}

}  // namespace dm
