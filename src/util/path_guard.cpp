#include "util/path_guard.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include <cstdlib>

#include "util/utf8.h"

namespace dm {
namespace fs = std::filesystem;

namespace {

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
// Where it would lead cannot be known, so nothing beneath it is resolved.
bool is_unresolvable_entry(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::symlink;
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

std::vector<fs::path> allowed_roots(const std::optional<fs::path>& app_data_dir,
                                    const std::vector<std::string>& project_paths,
                                    const std::optional<fs::path>& home) {
  std::vector<fs::path> roots;
  // The file-system root is never a root of the guard: it would allow everything.
  auto add = [&](const fs::path& candidate) {
    if (auto c = canonical_of(candidate); c && c->has_relative_path()) roots.push_back(std::move(*c));
  };
  if (app_data_dir) add(*app_data_dir);
  for (const auto& text : project_paths) {
    // A relative project path would widen the guard to wherever the process happens to run.
    if (!can_widen_guard(text)) continue;
    add(fs::path(text));
  }
  if (home) {
    for (std::string_view folder : kGuardedHomeFolders) add(*home / folder);
  }
  return roots;
}

bool is_folder_or_missing(std::string_view path_text) {
  if (path_text.find('\0') != std::string_view::npos) return false;
  struct stat st {};
  if (::stat(std::string(path_text).c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Only "no such entry" means missing; "a/file.md/" fails with "not a directory".
  return errno == ENOENT;
}

void refuse_file_system_root(std::string_view path_text, std::string_view verb) {
  const fs::path p{std::string(path_text)};
  const auto c = canonical_of(p.is_absolute() ? p : fs::absolute(p));
  if (c && !c->has_relative_path()) {
    throw PathGuardError(fmt::format("Refused to {} the whole file system: choose a folder below it", verb));
  }
}

bool can_widen_guard(std::string_view path_text) {
  if (path_text.find('\0') != std::string_view::npos) return false;
  const fs::path p{std::string(path_text)};
  if (!p.is_absolute()) return false;
  if (!is_folder_or_missing(path_text)) return false;
  const auto c = canonical_of(p);
  return !c || c->has_relative_path();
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
