/*
 * Gives bounded access to the files and folders under one project root through open folder
 * descriptors: each relative path is first cut to plain parts by plain_rel_path, then walked one
 * name at a time with openat from a descriptor, and the last name is acted on relative to the
 * folder reached. A link met on the way or at the end is followed only after the place it reaches
 * is checked, by its real path, to lie inside the bound path held in bound_. ProjectFolder keeps
 * its own descriptor (fd_), its real path, the text used in messages (shown_) and the bound path
 * and descriptor; sub-folders made by below() share the bound of the folder they came from.
 * Failures are thrown as ProjectFileError carrying a fault kind, an errno and worded text, and the
 * try_ and read_up_to calls turn them into result values.
 */
#include "util/project_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "util/atomic_write.h"
#include "util/lock_mark.h"
#include "util/path_guard.h"
#include "util/utf8.h"

namespace dm {
namespace fs = std::filesystem;

namespace {

// O_NOFOLLOW makes opening a link fail instead of following it, so step() sees the link and judges
// it itself; O_DIRECTORY makes anything but a folder fail with ENOTDIR.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK keeps an open of a FIFO from waiting for a writer, O_NOCTTY keeps a terminal from
// becoming this process's controlling one, and O_NOFOLLOW sends a link to the checked path in
// open_file_at through ELOOP.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Links followed on the way to one file before the way is taken to loop.
constexpr int kMaxLinks = 16;

// Every refusal in this file goes through here, so callers only ever catch ProjectFileError for
// faults of a walk, open or write.
[[noreturn]] void fail(ProjectFileFault fault, int err, std::string text) {
  throw ProjectFileError(fault, err, std::move(text));
}

std::string words(const fs::path& p) { return display_path(p); }

// The operating system's refusal for `path`, in the words that fit it best.
[[noreturn]] void fail_os(const fs::path& path, int err) {
  // Each case calls a [[noreturn]] function, so none falls through; ELOOP and any errno not listed
  // become the System fault.
  switch (err) {
    case ENOENT: fail(ProjectFileFault::Missing, err, fmt::format("{} does not exist", words(path)));
    case ENOTDIR: fail(ProjectFileFault::NotFolder, err, fmt::format("{} is not a folder", words(path)));
    case EISDIR: fail(ProjectFileFault::IsFolder, err, fmt::format("{} is a folder", words(path)));
    case ELOOP: fail(ProjectFileFault::System, err, fmt::format("{} is reached through too many links", words(path)));
    default: fail(ProjectFileFault::System, err, fmt::format("{}: {}", words(path), os_error_text(err)));
  }
}

// Returns empty on any failure, and callers take empty as "no target". readlinkat writes no
// terminating NUL, so the string is cut to the count it reports, clamped to the buffer.
std::string read_link_at(int folder, std::string_view name) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(folder, std::string(name).c_str(), text.data(), text.size());
  if (n < 0) return {};
  text.resize(static_cast<size_t>(std::min<ssize_t>(n, static_cast<ssize_t>(text.size()))));
  return text;
}

// Looks at the entry itself without following it; any stat failure counts as not a link.
bool is_link_at(int folder, std::string_view name) {
  struct stat st {};
  return ::fstatat(folder, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

EntryKind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISREG(mode)) return EntryKind::Regular;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// A null `facts` is allowed and ignored. The mode keeps the permission, setuid, setgid and sticky
// bits (07777) and drops the file-type bits, which `kind` carries instead.
void fill_facts(const struct stat& st, FileFacts* facts) {
  if (!facts) return;
  facts->kind = kind_of(st.st_mode);
  facts->size = static_cast<uint64_t>(st.st_size);
  facts->mtime = st.st_mtim;
  facts->ctime = st.st_ctim;
  facts->mode = static_cast<mode_t>(st.st_mode & 07777);
  facts->dev = st.st_dev;
  facts->ino = st.st_ino;
}

// A failure below the folder as a FileRead carries it: the errno that stands closest (EPERM for a
// link leading out) and the worded text.
template <typename Result>
Result failed_read(const ProjectFileError& e) {
  Result r;
  // Result must have `error` and `error_text`; a zero errno is raised to EIO so a failure never
  // carries the zero errno.
  r.error = e.fault() == ProjectFileFault::LinkOutside ? EPERM : e.error();
  if (r.error == 0) r.error = EIO;
  r.error_text = e.what();
  return r;
}

}  // namespace

// How a message names a path: made only when a message needs it, so the walks that succeed
// build no path at all.
class ProjectFolder::Shown {
 public:
  // Keeps pointers and views, not copies: a Shown must not outlive the paths and strings it was
  // built from.
  explicit Shown(const fs::path& whole) : base_(&whole) {}
  Shown(const fs::path& base, const fs::path& rel, std::string_view name) : base_(&base), rel_(&rel), name_(name) {}
  Shown(const fs::path& base, std::string_view rel_text, std::string_view name = {})
      : base_(&base), rel_text_(rel_text), name_(name) {}

  // Joins only the parts that are not empty, so base "/p", rel_text "a/b" and name "c" give
  // "/p/a/b/c", while base "/p" alone gives "/p".
  fs::path path() const {
    fs::path p = *base_;
    if (rel_ && !rel_->empty()) p /= *rel_;
    if (!rel_text_.empty()) p /= fs::path(std::string(rel_text_));
    if (!name_.empty()) p /= fs::path(std::string(name_));
    return p;
  }

 private:
  const fs::path* base_;
  const fs::path* rel_ = nullptr;
  std::string_view rel_text_;
  std::string_view name_;
};

// Refuses a NUL byte, any root and any "..", and drops "." and empty parts: "a/./b//c" gives
// "a/b/c", "a/../b" gives nothing, and "" or "." gives an empty path, which callers take as the
// folder itself.
std::optional<fs::path> plain_rel_path(const fs::path& rel) {
  if (rel.native().find('\0') != std::string::npos || rel.has_root_path()) return std::nullopt;
  fs::path out;
  for (const fs::path& part : rel) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out /= part;
  }
  return out;
}

// Opens an absolute path as the root of a new bound, whose descriptor every later walk starts
// from.
ProjectFolder ProjectFolder::open_resolved(const fs::path& real, bool create, fs::path shown_as) {
  assert_io_allowed("opening a project folder");
  ProjectFolder folder;
  // Messages use the text the caller gave when there is one, not the resolved path.
  folder.shown_ = shown_as.empty() ? real : std::move(shown_as);
  if (!real.is_absolute() || real.native().find('\0') != std::string::npos) {
    fail(ProjectFileFault::BadPath, EINVAL, fmt::format("{} is not an absolute path", words(folder.shown_)));
  }
  folder.fd_.reset(open_folder_without_links(real, create));
  if (folder.fd_.get() < 0) {
    const int err = errno;
    // ELOOP from this open is worded as a folder on the way turning into a link, under the
    // LinkOutside fault.
    if (err == ELOOP) {
      fail(ProjectFileFault::LinkOutside, err,
           fmt::format("{} changed while it was opened: a folder on its way is now a link", words(folder.shown_)));
    }
    fail_os(folder.shown_, err);
  }
  // The bound is the path the kernel reports for the opened descriptor, falling back to the given
  // path only when that cannot be read.
  folder.real_ = open_folder_path(folder.fd_.get()).value_or(real);
  folder.bound_ = folder.real_;
  // A second descriptor of the same folder, held by a shared pointer so every folder made by
  // below() reuses it for walks that start from the bound.
  auto bound_fd = std::make_shared<UniqueFd>(::openat(folder.fd_.get(), ".", kFolderFlags));
  if (bound_fd->get() < 0) fail_os(folder.shown_, errno);
  folder.bound_fd_ = std::move(bound_fd);
  return folder;
}

// Judges the text first, canonicalises it without requiring it to exist, opens what that gives,
// then judges the opened folder's real path again.
ProjectFolder ProjectFolder::open_project(std::string_view path_text, const ProjectFolderRule& rule, bool create) {
  if (auto why = project_root_refusal(path_text, rule.home, rule.app_data_dir)) {
    throw CommandError(project_folder_refusal_text(path_text, *why));
  }
  const fs::path given{std::string(path_text)};
  const auto resolved = canonicalize_lenient(given);
  if (!resolved) {
    // A path that cannot be canonicalised is worded as a dangling link, with the Missing fault and
    // ELOOP as its errno.
    fail(ProjectFileFault::Missing, ELOOP, fmt::format("{} is a link that leads nowhere", lossy_utf8(path_text)));
  }
  ProjectFolder folder = open_resolved(*resolved, create, given);
  // Judged again where it was opened: a folder swapped between the judgement and the open.
  if (auto why = project_root_refusal(folder.real_.native(), rule.home, rule.app_data_dir)) {
    throw CommandError(project_folder_refusal_text(path_text, *why));
  }
  return folder;
}

// The sub-folder keeps this folder's bound and bound descriptor, so links inside it are judged
// against the original root, not against the sub-folder.
ProjectFolder ProjectFolder::below(const fs::path& rel, bool create, fs::path shown_as) const {
  ProjectFolder folder;
  folder.fd_ = walk(rel, create);
  folder.shown_ = shown_as.empty() ? shown_path(rel) : std::move(shown_as);
  const auto real = open_folder_path(folder.fd_.get());
  // The real path of what was opened is checked once more; a folder moved outside the bound during
  // the walk is reported as missing.
  if (!real || !inside(*real)) fail_os(folder.shown_, ENOENT);  // moved away meanwhile
  folder.real_ = *real;
  folder.bound_ = bound_;
  folder.bound_fd_ = bound_fd_;
  return folder;
}

fs::path ProjectFolder::shown_path(const fs::path& rel) const { return rel.empty() ? shown_ : shown_ / rel; }

// Compares text only, with a '/' boundary: for bound "/p/a", "/p/a" and "/p/a/x" are inside but
// "/p/ab" is not, and a bound of "/" takes every path. Paths passed here are kernel-reported or
// lexically normalised.
bool ProjectFolder::inside(const fs::path& real) const {
  const std::string& root = bound_.native();
  const std::string& p = real.native();
  if (p.size() < root.size() || p.compare(0, root.size(), root) != 0) return false;
  return p.size() == root.size() || p[root.size()] == '/' || root == "/";
}

// Judges a link by its text: a relative target is set on the kernel's path of the link's folder
// and normalised. With bound "/p" and a link in "/p/a" reading "../b/c", the target is "/p/b/c"
// and the result "b/c". Unreadable or empty text gives nothing; a target outside throws
// LinkOutside.
std::optional<fs::path> ProjectFolder::link_target(int folder, const Shown& shown_link, const std::string& name) const {
  const std::string text = read_link_at(folder, name);
  if (text.empty()) return std::nullopt;
  fs::path target{text};
  if (!target.is_absolute()) {
    // Relative to where the link's folder really is, whatever way led to it.
    const auto base = open_folder_path(folder);
    if (!base) return std::nullopt;
    target = *base / target;
  }
  target = target.lexically_normal();
  if (!inside(target)) {
    fail(ProjectFileFault::LinkOutside, EPERM,
         fmt::format("{} is a link to {}, outside the project", words(shown_link.path()), words(target)));
  }
  // The result is relative to the bound, so callers walk it from the bound descriptor, where each
  // link on the way is judged again.
  return plain_rel_path(target.lexically_relative(bound_));
}

// `depth` counts links followed on the way to one folder; reaching kMaxLinks fails with ELOOP.
UniqueFd ProjectFolder::follow_folder_link(int parent, const Shown& shown, const std::string& name, bool create,
                                           int depth) const {
  if (depth >= kMaxLinks) fail_os(shown.path(), ELOOP);
  // Opening a folder has no side effect, so the link is followed by the open and the folder it
  // opened is judged: nothing can be swapped in between.
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) {
    const auto real = open_folder_path(fd.get());
    if (!real || !inside(*real)) {
      fail(ProjectFileFault::LinkOutside, EPERM,
           fmt::format("{} is a link to {}, outside the project", words(shown.path()),
                       real ? words(*real) : lossy_utf8(read_link_at(parent, name))));
    }
    return fd;
  }
  const int err = errno;
  if (err == ENOTDIR) fail(ProjectFileFault::NotFolder, err, fmt::format("{} is not a folder", words(shown.path())));
  if (err != ENOENT) fail_os(shown.path(), err);
  // A link to a folder that does not exist yet: made where the link says, when that is inside.
  const auto target = link_target(parent, shown, name);
  if (!target) fail_os(shown.path(), ENOENT);
  if (!create) {
    fail(ProjectFileFault::Missing, ENOENT,
         fmt::format("{} is a link to {}, which does not exist", words(shown.path()), words(bound_ / *target)));
  }
  // The target is relative to the bound, so the walk starts from the bound descriptor and makes
  // every missing folder on the way.
  return walk_from(bound_fd_->get(), bound_, *target, true, depth + 1);
}

// Opens one name in `parent` without following it. With `create`, a missing folder is made (EEXIST
// is tolerated, as the name may have appeared meanwhile) and opened again; `made` is true only
// when this call made it.
UniqueFd ProjectFolder::step(int parent, const Shown& shown, const std::string& name, bool create, bool* made,
                             int depth) const {
  if (made) *made = false;
  UniqueFd fd(::openat(parent, name.c_str(), kFolderFlags));
  if (fd.get() >= 0) return fd;
  int err = errno;
  if (err == ENOENT && create) {
    if (::mkdirat(parent, name.c_str(), 0777) == 0) {
      if (made) *made = true;
    } else if (errno != EEXIST) {
      const int made_err = errno;
      fail(ProjectFileFault::System, made_err,
           fmt::format("could not make the folder {}: {}", words(shown.path()), os_error_text(made_err)));
    }
    fd.reset(::openat(parent, name.c_str(), kFolderFlags));
    if (fd.get() >= 0) return fd;
    err = errno;
  }
  // Each of these errnos is checked against what stands there, and only a link is handed on to be
  // followed and judged; anything else is reported as it is.
  if ((err == ELOOP || err == ENOTDIR || err == ENOENT) && is_link_at(parent, name)) {
    return follow_folder_link(parent, shown, name, create, depth);
  }
  fail_os(shown.path(), err);
}

UniqueFd ProjectFolder::open_child_folder(int parent, std::string_view parent_rel, std::string_view name, bool create,
                                          bool* made) const {
  return step(parent, Shown(shown_, parent_rel, name), std::string(name), create, made, 0);
}

// Starts from its own copy of `start`, opened through ".", so reassigning `current` at each step
// closes only descriptors made here and never the caller's. An empty `rel` returns that copy of
// `start` itself.
UniqueFd ProjectFolder::walk_from(int start, const fs::path& start_shown, const fs::path& rel, bool create,
                                  int depth) const {
  const auto plain = plain_rel_path(rel);
  if (!plain) {
    fail(ProjectFileFault::BadPath, EINVAL, fmt::format("{} leads out of the project", words(start_shown / rel)));
  }
  UniqueFd current(::openat(start, ".", kFolderFlags));
  if (current.get() < 0) fail_os(start_shown, errno);
  // Only the message text grows here; the walk itself uses descriptors.
  std::string at;  // the part walked so far, for messages
  for (const fs::path& part : *plain) {
    if (!at.empty()) at += '/';
    at += part.native();
    current = step(current.get(), Shown(start_shown, at), part.native(), create, nullptr, depth);
  }
  return current;
}

UniqueFd ProjectFolder::walk(const fs::path& rel, bool create) const {
  return walk_from(fd_.get(), shown_, rel, create, 0);
}

UniqueFd ProjectFolder::open_folder(const fs::path& rel, bool create) const {
  assert_io_allowed("opening a folder below a project");
  return walk(rel, create);
}

// Opens a regular file by name in `folder`. A plain entry is opened directly; a link takes the
// checked path below, and both end in the same fstat checks, which also fill `facts`.
UniqueFd ProjectFolder::open_file_at(int folder, const Shown& shown, const std::string& name, FileFacts* facts) const {
  struct stat st {};
  UniqueFd fd(::openat(folder, name.c_str(), kFileFlags));
  if (fd.get() < 0) {
    const int err = errno;
    if (err != ELOOP || !is_link_at(folder, name)) fail_os(shown.path(), err);
    // A link: looked up without opening what it names (a device or a FIFO is never opened),
    // judged where it leads, and only then opened, through the very file that was judged.
    const UniqueFd found(::openat(folder, name.c_str(), O_PATH | O_CLOEXEC));
    if (found.get() < 0) {
      if (errno != ENOENT) fail_os(shown.path(), errno);
      fail(ProjectFileFault::Missing, ENOENT,
           fmt::format("{} is a link to {}, which does not exist", words(shown.path()),
                       lossy_utf8(read_link_at(folder, name))));
    }
    // The real path of the resolved file, not the link's text, decides whether it is inside.
    const auto real = open_folder_path(found.get());
    if (!real || !inside(*real)) {
      fail(ProjectFileFault::LinkOutside, EPERM,
           fmt::format("{} is a link to {}, outside the project", words(shown.path()),
                       real ? words(*real) : lossy_utf8(read_link_at(folder, name))));
    }
    if (::fstat(found.get(), &st) != 0) fail_os(shown.path(), errno);
    if (S_ISDIR(st.st_mode)) fail_os(shown.path(), EISDIR);
    if (!S_ISREG(st.st_mode)) {
      fail(ProjectFileFault::NotRegular, EINVAL, fmt::format("{} is not a regular file", words(shown.path())));
    }
    // The /proc entry reopens exactly the file behind the O_PATH descriptor; that entry is itself
    // a link, so O_NOFOLLOW is removed for this open.
    fd.reset(::open(fmt::format("/proc/self/fd/{}", found.get()).c_str(), kFileFlags & ~O_NOFOLLOW));
    if (fd.get() < 0) fail_os(shown.path(), errno);
  }
  // Reached by both ways in; a FIFO opened directly, without waiting thanks to O_NONBLOCK, is
  // refused here as not a regular file.
  if (::fstat(fd.get(), &st) != 0) fail_os(shown.path(), errno);
  if (S_ISDIR(st.st_mode)) fail_os(shown.path(), EISDIR);
  if (!S_ISREG(st.st_mode)) {
    fail(ProjectFileFault::NotRegular, EINVAL, fmt::format("{} is not a regular file", words(shown.path())));
  }
  fill_facts(st, facts);
  return fd;
}

UniqueFd ProjectFolder::open_file_in(int folder, std::string_view folder_rel, std::string_view name,
                                     FileFacts* facts) const {
  return open_file_at(folder, Shown(shown_, folder_rel, name), std::string(name), facts);
}

// An empty plain path names the folder itself, so it is refused as not naming a file; the parent
// is walked without making folders.
UniqueFd ProjectFolder::open_file(const fs::path& rel, FileFacts* facts) const {
  assert_io_allowed("opening a file below a project");
  const auto plain = plain_rel_path(rel);
  if (!plain || plain->empty()) {
    fail(ProjectFileFault::BadPath, EINVAL, fmt::format("{} does not name a file", words(shown_path(rel))));
  }
  const UniqueFd folder = walk(plain->parent_path(), false);
  return open_file_at(folder.get(), Shown(shown_, *plain, {}), plain->filename().native(), facts);
}

// Only ProjectFileError is turned into a result; with EFBIG the read's own text is prefixed with
// the shown path, as in "src/big.bin is " followed by that text.
FileRead ProjectFolder::try_read(const fs::path& rel, uint64_t max_bytes) const {
  try {
    const UniqueFd fd = open_file(rel);
    FileRead read = read_open_file_whole(fd.get(), max_bytes);
    if (read.error == EFBIG) read.error_text = fmt::format("{} is {}", words(shown_path(rel)), read.error_text);
    return read;
  } catch (const ProjectFileError& e) {
    return failed_read<FileRead>(e);
  }
}

FileRead ProjectFolder::try_read_head(const fs::path& rel, uint64_t max_bytes) const {
  try {
    const UniqueFd fd = open_file(rel);
    return read_open_file_head(fd.get(), max_bytes);
  } catch (const ProjectFileError& e) {
    return failed_read<FileRead>(e);
  }
}

BoundedRead ProjectFolder::read_up_to(const fs::path& rel, uint64_t max_bytes) const {
  try {
    const UniqueFd fd = open_file(rel);
    return read_open_file_up_to(fd.get(), max_bytes);
  } catch (const ProjectFileError& e) {
    return failed_read<BoundedRead>(e);
  }
}

FileRead ProjectFolder::try_stream(const fs::path& rel, const std::function<void(std::string_view)>& consume) const {
  try {
    const UniqueFd fd = open_file(rel);
    return stream_open_file(fd.get(), consume);
  } catch (const ProjectFileError& e) {
    return failed_read<FileRead>(e);
  }
}

// Throwing form of try_read: EFBIG becomes the TooLarge fault, any other failed read is worded
// from its errno, and the bytes are moved out of the result.
std::string ProjectFolder::read(const fs::path& rel, uint64_t max_bytes) const {
  const UniqueFd fd = open_file(rel);
  FileRead read = read_open_file_whole(fd.get(), max_bytes);
  if (read.error == EFBIG) {
    fail(ProjectFileFault::TooLarge, EFBIG, fmt::format("{} is {}", words(shown_path(rel)), read.error_text));
  }
  if (!read.ok()) fail_os(shown_path(rel), read.error);
  return std::move(*read.bytes);
}

FileFacts ProjectFolder::stat_in(int folder, std::string_view folder_rel, std::string_view name_view) const {
  return stat_at(folder, Shown(shown_, folder_rel, name_view), std::string(name_view));
}

// Never throws. A missing entry or a missing folder on the way (ENOENT, ENOTDIR) gives default
// facts; any other stat failure gives Other with worded text. A link is followed and its target's
// facts returned, unless it leads nowhere (default facts) or outside (LinkOutside).
FileFacts ProjectFolder::stat_at(int folder, const Shown& shown, const std::string& name) const {
  FileFacts facts;
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      facts.kind = EntryKind::Other;
      facts.error_text = fmt::format("{}: {}", words(shown.path()), os_error_text(errno));
    }
    return facts;
  }
  if (!S_ISLNK(st.st_mode)) {
    fill_facts(st, &facts);
    return facts;
  }
  const UniqueFd found(::openat(folder, name.c_str(), O_PATH | O_CLOEXEC));
  if (found.get() < 0) return facts;  // a link to nothing: nothing is there
  const auto real = open_folder_path(found.get());
  if (!real || !inside(*real)) {
    facts.kind = EntryKind::LinkOutside;
    facts.error_text = fmt::format("{} is a link to {}, outside the project", words(shown.path()),
                                   real ? words(*real) : lossy_utf8(read_link_at(folder, name)));
    return facts;
  }
  if (::fstat(found.get(), &st) == 0) fill_facts(st, &facts);
  return facts;
}

// Like stat_at, but for a path: a path leading out gives Other with text, and an empty one gives
// the facts of this folder from its own descriptor. Missing and NotFolder faults from the walk
// give default facts; other faults are kept as kind and text.
FileFacts ProjectFolder::stat(const fs::path& rel) const {
  assert_io_allowed("looking at a file below a project");
  const auto plain = plain_rel_path(rel);
  FileFacts facts;
  if (!plain) {
    facts.kind = EntryKind::Other;
    facts.error_text = fmt::format("{} leads out of the project", words(shown_path(rel)));
    return facts;
  }
  if (plain->empty()) {
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0) fill_facts(st, &facts);
    return facts;
  }
  try {
    const UniqueFd folder = walk(plain->parent_path(), false);
    return stat_at(folder.get(), Shown(shown_, *plain, {}), plain->filename().native());
  } catch (const ProjectFileError& e) {
    if (e.fault() == ProjectFileFault::Missing || e.fault() == ProjectFileFault::NotFolder) return facts;
    facts.kind = e.fault() == ProjectFileFault::LinkOutside ? EntryKind::LinkOutside : EntryKind::Other;
    facts.error_text = e.what();
    return facts;
  }
}

// Unlike stat, a final link is not followed, so it is reported as Link; the empty path is this
// folder.
EntryKind ProjectFolder::entry_kind(const fs::path& rel) const {
  assert_io_allowed("looking at a file below a project");
  const auto plain = plain_rel_path(rel);
  if (!plain) return EntryKind::Other;
  if (plain->empty()) return EntryKind::Folder;
  try {
    const UniqueFd folder = walk(plain->parent_path(), false);
    struct stat st {};
    if (::fstatat(folder.get(), plain->filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? EntryKind::Missing : EntryKind::Other;
    }
    return kind_of(st.st_mode);
  } catch (const ProjectFileError& e) {
    if (e.fault() == ProjectFileFault::Missing || e.fault() == ProjectFileFault::NotFolder) return EntryKind::Missing;
    return e.fault() == ProjectFileFault::LinkOutside ? EntryKind::LinkOutside : EntryKind::Other;
  }
}

// fdopendir takes over the descriptor it is given and closedir closes it, so a fresh one is opened
// from "." and the caller's `folder` stays open. On failure it is closed by hand before throwing.
std::vector<ListedEntry> ProjectFolder::list_open(int folder, const fs::path& folder_rel, size_t limit) const {
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!dir) {
    const int err = errno;
    if (listed >= 0) ::close(listed);
    fail_os(shown_path(folder_rel), err);
  }
  std::vector<ListedEntry> out;
  // `limit` stops reading in the order readdir returns names; sorting comes only afterwards, so a
  // cut listing keeps the first names read, not the first by name.
  while (out.size() < limit) {
    const dirent* e = ::readdir(dir);
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind = EntryKind::Other;
    switch (e->d_type) {
      case DT_DIR: kind = EntryKind::Folder; break;
      case DT_REG: kind = EntryKind::Regular; break;
      case DT_LNK: kind = EntryKind::Link; break;
      // Some file systems give no type in the entry, so the entry is looked at without following
      // it; one gone meanwhile is left out of the listing.
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        kind = kind_of(st.st_mode);
        break;
      }
      default: break;
    }
    out.push_back({std::string(name), kind});
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
  return out;
}

std::vector<ListedEntry> ProjectFolder::list(const fs::path& rel) const {
  assert_io_allowed("listing a folder below a project");
  const UniqueFd folder = walk(rel, false);
  // walk has already thrown for a path that leads out, so `plain_rel_path` cannot be empty of a
  // value here.
  return list_open(folder.get(), *plain_rel_path(rel));
}

// Returns the link's own text without judging where it leads; the parent is walked without making
// folders.
std::string ProjectFolder::link_text(const fs::path& rel) const {
  const auto plain = plain_rel_path(rel);
  if (!plain || plain->empty()) {
    fail(ProjectFileFault::BadPath, EINVAL, fmt::format("{} does not name a link", words(shown_path(rel))));
  }
  const UniqueFd folder = walk(plain->parent_path(), false);
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(folder.get(), plain->filename().c_str(), text.data(), text.size());
  if (n < 0) fail_os(shown_path(*plain), errno);
  // readlinkat cuts a longer text silently at the buffer size, so a count that fills the buffer is
  // refused as too long.
  if (static_cast<size_t>(n) >= text.size()) fail_os(shown_path(*plain), ENAMETOOLONG);
  text.resize(static_cast<size_t>(n));
  return text;
}

// Where a write of `name` in a folder lands: the folder and name themselves, or, for a link
// inside the project, the file it names (made where the link says when it does not exist yet).
struct ProjectFolder::Placed {
  // Holds the target's folder when a link redirected the write; `fd` is either the caller's folder
  // or this one.
  UniqueFd owned;  // the folder, when it is not the caller's
  int fd = -1;
  const Shown* asked = nullptr;  // how the caller named the file
  fs::path through;              // the file a link named, when the write goes there
  std::string name;
  bool missing = false;
  std::optional<mode_t> mode;  // of the regular file there

  // When `through` is set, shown() reads it and never dereferences `asked`.
  fs::path shown() const { return through.empty() ? asked->path() : through; }
};

// A missing name is marked for a new file in the caller's folder; a folder is refused; a regular
// file keeps its mode for the rewrite. A link inside the bound, say "out.txt" reading
// "gen/out.txt" under bound "/p", sends the write to "/p/gen/out.txt", making "/p/gen" when
// needed, and the link stays a link.
ProjectFolder::Placed ProjectFolder::place_for_write(int folder, const Shown& shown, const std::string& name,
                                                     int depth) const {
  Placed placed;
  placed.fd = folder;
  placed.asked = &shown;
  placed.name = name;
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) fail_os(shown.path(), errno);
    placed.missing = true;
    return placed;
  }
  if (S_ISDIR(st.st_mode)) fail_os(shown.path(), EISDIR);
  if (S_ISREG(st.st_mode)) placed.mode = static_cast<mode_t>(st.st_mode & 07777);
  if (!S_ISLNK(st.st_mode)) return placed;
  if (depth >= kMaxLinks) fail_os(shown.path(), ELOOP);
  // The link stays a link: the bytes go to the file it names.
  const auto target = link_target(folder, shown, name);
  // An empty target is the bound folder itself, so it is refused as a folder.
  if (!target || target->empty()) fail_os(shown.path(), EISDIR);
  UniqueFd target_folder = walk_from(bound_fd_->get(), bound_, target->parent_path(), true, depth + 1);
  const fs::path target_path = bound_ / *target;
  const Shown target_shown(target_path);
  Placed through = place_for_write(target_folder.get(), target_shown, target->filename().native(), depth + 1);
  // In a chain of links the innermost call sets the final target first, and outer calls leave it.
  if (through.through.empty()) through.through = target_path;
  // When the recursion redirected further, it already owns the deeper folder and this one closes
  // on return.
  if (through.fd == target_folder.get()) through.owned = std::move(target_folder);
  return through;
}

WrittenFile ProjectFolder::write_in(int folder, std::string_view folder_rel, std::string_view name,
                                    std::string_view bytes, const WriteOptions& options) const {
  return write_at(folder, Shown(shown_, folder_rel, name), std::string(name), bytes, options);
}

// The mode is the caller's, else that of the regular file being replaced, so rewriting keeps
// permissions; `expect_new` tells the writer nothing stood there when the place was chosen. The
// result carries the written file's device and inode and the link target it went through, empty
// when written in place.
WrittenFile ProjectFolder::write_at(int folder, const Shown& shown, const std::string& name, std::string_view bytes,
                                    const WriteOptions& options) const {
  const Placed placed = place_for_write(folder, shown, name, 0);
  try {
    const InFolderWritten landed = atomic_write_in_folder(placed.fd, placed.name, bytes,
                                                          {.mode = options.mode ? options.mode : placed.mode,
                                                           .replace = options.replace,
                                                           .sync = options.sync,
                                                           .expect_new = placed.missing,
                                                           .look = options.look,
                                                           .wait_for_writers = options.wait_for_writers});
    return {landed.dev, landed.ino, placed.through};
  } catch (const WriterStayedError&) {
    fail(ProjectFileFault::HeldOpen, EBUSY,
         fmt::format("{} is open for writing in another program; left unwritten", words(placed.shown())));
  } catch (const AtomicWriteError& e) {
    // EEXIST without `replace` means something appeared at the name that the write was told not to
    // replace.
    if (e.code().value() == EEXIST && !options.replace) {
      fail(ProjectFileFault::System, EEXIST, fmt::format("{} already exists", words(placed.shown())));
    }
    fail(ProjectFileFault::System, e.code().value(),
         fmt::format("could not write {}: {}", words(placed.shown()), e.what()));
  }
}

// Missing folders on the way to the file are made, unlike reads, which walk without creating.
WrittenFile ProjectFolder::write(const fs::path& rel, std::string_view bytes, const WriteOptions& options) const {
  assert_io_allowed("writing a file below a project");
  const auto plain = plain_rel_path(rel);
  if (!plain || plain->empty()) {
    fail(ProjectFileFault::BadPath, EINVAL, fmt::format("{} does not name a file", words(shown_path(rel))));
  }
  const UniqueFd folder = walk(plain->parent_path(), true);
  return write_at(folder.get(), Shown(shown_, *plain, {}), plain->filename().native(), bytes, options);
}

// The target text is stored as given; where it leads is judged only when something is later opened
// or written through it.
void ProjectFolder::put_link(const fs::path& rel, std::string_view target) const {
  assert_io_allowed("writing a link below a project");
  const auto plain = plain_rel_path(rel);
  if (!plain || plain->empty()) {
    fail(ProjectFileFault::BadPath, EINVAL, fmt::format("{} does not name a link", words(shown_path(rel))));
  }
  const UniqueFd folder = walk(plain->parent_path(), true);
  const std::string name = plain->filename().native();
  const std::string text(target);
  if (::symlinkat(text.c_str(), folder.get(), name.c_str()) == 0) return;
  if (errno != EEXIST) fail_os(shown_path(*plain), errno);
  // Replaced by a rename, so nothing is written through what stands there.
  const std::string tmp = atomic_temp_name(*plain);
  if (::symlinkat(text.c_str(), folder.get(), tmp.c_str()) != 0) fail_os(shown_path(*plain), errno);
  if (::renameat(folder.get(), tmp.c_str(), folder.get(), name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(folder.get(), tmp.c_str(), 0);
    fail_os(shown_path(*plain), err);
  }
}

// An empty `rel` changes this folder's own mode; the walk makes no folders, so a missing one is an
// error.
void ProjectFolder::set_folder_mode(const fs::path& rel, mode_t mode) const {
  const UniqueFd folder = walk(rel, false);
  if (::fchmod(folder.get(), mode) != 0) fail_os(shown_path(rel), errno);
}

// Opens without following a final link and without waiting on a FIFO; a failure comes back as a
// negative descriptor, never as an exception.
UniqueFd open_entry_for_look(int folder_fd, const std::string& name) {
  return UniqueFd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// Opens the folder above `folder_fd` from the descriptor itself; a failure comes back as a
// negative descriptor.
UniqueFd open_parent_folder(int folder_fd) {
  return UniqueFd(::openat(folder_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace dm
