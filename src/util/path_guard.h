// Path safety for everything the core writes into folders it does not own and for every
// path that arrives from the interface: joining under a base without leaving it, the guard
// that accepts only paths under the allowed roots, and file-system-safe file stems.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/errors.h"

namespace dm {

// A refusal of the path guard; what() is the text the interface shows.
class PathGuardError : public CommandError {
 public:
  using CommandError::CommandError;
};

// The seven assistant folders under the home folder that the guard allows, in order.
inline constexpr std::string_view kGuardedHomeFolders[] = {".claude", ".cursor",   ".codex", ".windsurf",
                                                           ".gemini", ".opencode", ".aider"};

// Throws PathGuardError "path contains a NUL byte: {}" when the text holds a NUL byte
// (the operating system would silently cut the path there). Commands call it on every path
// text they receive, before using it.
void refuse_nul_in_path(std::string_view path_text);

// The path rebuilt from its components without "." components; none when it holds "..".
std::optional<std::filesystem::path> normalize_relative_path(const std::filesystem::path& path);

// Whether `path` is relative and already in that normal form: one or more names joined by single
// slashes, none of them "." or "..", and no NUL byte.
bool is_plain_relative_path(std::string_view path);

// Joins `rel` under `base`, refusing ".." components, absolute parts and (when the base
// exists) anything whose deepest existing folder resolves outside the base. Returns the
// joined path itself, not its canonical form. Throws PathGuardError.
std::filesystem::path safe_join(const std::filesystem::path& base, const std::filesystem::path& rel);

// While one lives, the path resolutions of this thread (safe_join, canonicalize_lenient) reuse
// the canonical forms already found, so a batch of writes below the same folders does not
// resolve every folder again for each file. Only resolutions that succeeded are kept; a batch
// holds one for its own duration, across which its folders are taken to stay where they are.
class CanonicalPathCache {
 public:
  CanonicalPathCache();
  ~CanonicalPathCache();
  CanonicalPathCache(const CanonicalPathCache&) = delete;
  CanonicalPathCache& operator=(const CanonicalPathCache&) = delete;

  const std::filesystem::path* find(const std::filesystem::path& p) const;
  void remember(const std::filesystem::path& p, const std::filesystem::path& canonical);

 private:
  std::unordered_map<std::string, std::filesystem::path> resolved_;
  CanonicalPathCache* previous_;
};

// The canonical path, or for a path whose last components do not exist yet, the canonical
// form of its deepest existing ancestor with the missing components appended. None when
// neither can be had (for example ".." below a missing folder).
std::optional<std::filesystem::path> canonicalize_lenient(const std::filesystem::path& path);

// Where a folder that is to stand as a root (of the guard, of the home-folder scan) resolves, when
// the project-folder rule accepts it both as written and where its links lead. The path is
// resolved once, and that one resolution is both judged and given back, so a link swapped in
// between cannot make its target a root. None for a missing path (`why` left empty) and for a
// refused one (`why` says why: not absolute, not a folder, or the rule's reason).
std::optional<std::filesystem::path> judged_root_folder(const std::string& text,
                                                        const std::optional<std::filesystem::path>& home,
                                                        const std::optional<std::filesystem::path>& app_data_dir,
                                                        std::string* why = nullptr);

// The canonical allowed roots, in order: the application data folder, the project paths,
// the assistant folders of the home folder (none without a home). Candidates that do not
// canonicalise are left out, and so is any project path or assistant folder that the
// project-folder rule refuses where it resolves (a row stored before the rule, or written around
// it; ~/.cursor made a link to /etc or to the home); each such path is logged once per process.
std::vector<std::filesystem::path> allowed_roots(const std::optional<std::filesystem::path>& app_data_dir,
                                                 const std::vector<std::string>& project_paths,
                                                 const std::optional<std::filesystem::path>& home);

// Whether the path names a folder (links followed) or nothing at all. A file, a device, a
// FIFO, or a file named with a trailing slash ("CLAUDE.md/") is neither.
bool is_folder_or_missing(std::string_view path_text);

// What a path names, looked at once by its path (links followed): the one look by path that a
// source outside the door and the guard takes, at a folder before it is opened as a root
// through the door or at a path before it is handed to another program, so a command can say
// "does not exist" or "is not a folder" in its own words. `err` gets the errno of a failed look.
enum class PathKind { Missing, Folder, NotFolder, Unknown };
PathKind path_kind(std::string_view path_text, int* err = nullptr);

// Throws PathGuardError "Refused to {verb} the whole file system: choose a folder below it"
// when the path is "/" or resolves to it (a walk of everything never ends in useful time).
void refuse_file_system_root(std::string_view path_text, std::string_view verb);

// Why a folder may not stand as a project (a root of the path guard, a place deployed into,
// the source or destination of a boilerplate), or none when it may. The one rule, in order:
// it must be absolute, without NUL bytes and not the file-system root; a folder or missing
// (never a file or a device); not a system folder (/run, /var, /srv, /opt themselves, anything
// under /etc, /usr, /bin, /sbin, /lib*, /boot, /dev, /proc, /sys, /var/spool, /var/lib,
// /var/cache or /var/log, and /root with everything below it unless the home lies in it); not
// the home folder or a folder above it; not the home's .ssh, .gnupg, .config/autostart,
// .config/systemd or .local/bin or anything below them; not the application's data folder, a
// folder inside it or above it. Both the path as written and where its links lead are judged.
// The reason completes "Refused to use {} as a project folder: {}".
std::optional<std::string> project_root_refusal(std::string_view path_text,
                                                const std::optional<std::filesystem::path>& home,
                                                const std::optional<std::filesystem::path>& app_data_dir);

// The same rule for a path chosen to be read from that may name a file as well as a folder (an
// import's source): judged as a folder is, where it is written and where its links lead, except
// that a file is not refused for being one. The reason completes "Refused to import {}: {}".
std::optional<std::string> source_path_refusal(std::string_view path_text,
                                               const std::optional<std::filesystem::path>& home,
                                               const std::optional<std::filesystem::path>& app_data_dir);

// Opens an absolute folder one component at a time from the file-system root, none of them
// through a link (O_NOFOLLOW | O_DIRECTORY at each step), making the missing ones when `create`.
// A folder swapped for a link anywhere on the way fails the open (ELOOP or ENOTDIR) instead of
// leading elsewhere. Returns the descriptor, or -1 with errno set.
int open_folder_without_links(const std::filesystem::path& folder, bool create);

// The same below an open folder: `rel` (relative, without "..") opened one component at a time
// from `base_fd`, none through a link, the missing ones made when `create`. An empty `rel` opens
// `base_fd`'s folder again. Returns the descriptor, or -1 with errno set.
int open_folder_below(int base_fd, const std::filesystem::path& rel, bool create);

// Where an open folder is now, as the kernel names it (/proc/self/fd/N); none when unknown.
std::optional<std::filesystem::path> open_folder_path(int fd);

// "Refused to use {path} as a project folder: {reason}".
std::string project_folder_refusal_text(std::string_view path_text, std::string_view reason);

// Whether a project path text may stand as a root of the guard (project_root_refusal finds
// nothing against it). Registering a project checks it too, so such a path is refused when
// it is added, and every deploy into a registered folder checks it again.
bool can_widen_guard(std::string_view path_text, const std::optional<std::filesystem::path>& home,
                     const std::optional<std::filesystem::path>& app_data_dir);

// Whether `path` (absolute, already resolved) lies under or equals one of `roots`, compared
// component by component (/a/bc is not under /a/b). A path with a ".." component never does.
bool any_root_contains(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// Whether a path (resolved here, so links and "." count) is, or lies below, one of the
// application's own files that no artifact command may write or make folders in: any
// "vellomar.db*" (the database and its -wal, -shm and -journal companions) and "config.json"
// directly in the application data folder.
bool is_app_owned_file(const std::filesystem::path& resolved, const std::filesystem::path& app_data_dir);

// Whether a path has a component named ".git": a repository's own files (its hooks and
// configuration run code), which no artifact command reads or writes.
bool is_inside_git_folder(const std::filesystem::path& path);

// Whether a path text says it names a folder: it ends with "/" or with a "." component.
// "…/CLAUDE.md/" names a folder, so it never reaches the file CLAUDE.md.
bool names_a_folder(std::string_view path_text);

// A file-system-safe stem for a display name: ASCII letters, digits, "_" and "." kept, every
// run of other characters one "-", "-" and "." trimmed from both ends; "unnamed" when empty.
std::string sanitize_file_stem(std::string_view name);

// The display form of a path in messages (invalid UTF-8 replaced).
std::string display_path(const std::filesystem::path& path);

}  // namespace dm
