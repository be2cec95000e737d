#include "deploy/deploy_tree.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "context/merge_blocks.h"
#include "deploy/compiler.h"
#include "util/atomic_write.h"
#include "util/cpu.h"
#include "util/files.h"
#include "util/io_faults.h"
#include "util/path_guard.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace dm::deploy {
namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void fail_dir(const fs::path& dir, int err) {
  const std::string io = os_error_text(err);
  throw DeployFileError(DeployStep::CreateDir, fmt::format("create_dir_all failed for {}: {}", display_path(dir), io),
                        io, display_path(dir));
}

[[noreturn]] void fail_read(const fs::path& target, const std::string& cause) {
  throw DeployFileError(DeployStep::Read, fmt::format("read failed for {}: {}", display_path(target), cause), cause,
                        display_path(target));
}

// A file written whole whose file system then failed to sync: its bytes may never reach the disk.
DeployFileError sync_failure(const fs::path& target, const std::string& cause) {
  return DeployFileError(DeployStep::Write, fmt::format("sync failed for {}: {}", display_path(target), cause), cause,
                         display_path(target));
}

[[noreturn]] void fail_write(const fs::path& target, const std::string& cause) {
  throw DeployFileError(DeployStep::Write, fmt::format("write failed for {}: {}", display_path(target), cause), cause,
                        display_path(target));
}

// The folder a failure is named after: the platform's folder while the walk is still inside it,
// else the file's own folder.
fs::path failing_folder(const TreeFile& file, size_t component) {
  const size_t root_depth = [&] {
    size_t n = 0;
    for (const auto& part : normalize_relative_path(file.root).value_or(fs::path())) n += part.empty() ? 0 : 1;
    return n;
  }();
  return component < root_depth ? file.tree->dir() / file.root : fs::path(file.target).parent_path();
}

// A shared instruction file that is a link is followed only when it stays inside the project
// folder, so no outside file's text is ever copied into the project.
void refuse_link_outside(const fs::path& project_dir, const fs::path& target) {
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() != fs::file_type::symlink) return;
  const fs::path resolved = fs::canonical(target, ec);
  if (ec) return;
  const auto project = canonicalize_lenient(project_dir);
  if (!project || !any_root_contains(resolved, {*project})) {
    throw DeployFileError(DeployStep::LinkOutside,
                          fmt::format("Refused to merge into {}: it links outside the project to {}",
                                      display_path(target), display_path(resolved)),
                          display_path(resolved), display_path(target));
  }
}

// The shared file's text read by its path: the way for everything but a plain file (a link
// inside the project, a folder, a FIFO), with the texts those cases fail with.
std::optional<std::string> read_shared_by_path(const fs::path& project_dir, const fs::path& target) {
  refuse_link_outside(project_dir, target);
  FileRead read = try_read_regular_file(target);
  if (!read.ok()) {
    if (read.error == ENOENT) return std::nullopt;
    fail_read(target, read.error_text);
  }
  if (!is_valid_utf8(*read.bytes)) fail_read(target, "stream did not contain valid UTF-8");
  return std::move(*read.bytes);
}

// What sits under a file's name in its folder.
enum class Found { Missing, Plain, Other };

struct Existing {
  Found found = Found::Missing;
  std::optional<mode_t> mode;  // the bits of a regular file (through a link too), kept on rewrite
  int error = 0;               // a read that failed part way
};

// Opens `name` in `dir` for reading when it is a regular file reached without a link; Other for
// anything else (a link, a folder, a FIFO, an open that failed), whose mode is looked up through
// the path as a rewrite keeps it.
Existing open_existing(int dir, const std::string& name, UniqueFd& fd, struct stat& st) {
  Existing e;
  fd.reset(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return e;
  } else if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    e.found = Found::Plain;
    e.mode = static_cast<mode_t>(st.st_mode & 07777);
    return e;
  }
  e.found = Found::Other;
  struct stat followed {};
  if (::fstatat(dir, name.c_str(), &followed, 0) == 0 && S_ISREG(followed.st_mode)) {
    e.mode = static_cast<mode_t>(followed.st_mode & 07777);
  }
  return e;
}

// Reads up to `limit` bytes from `fd` into `out`; errno on failure.
int read_into(int fd, std::string& out, size_t limit) {
  out.resize(limit);
  size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return 0;
}

// Whether the open regular file holds exactly `bytes`: equal size, then equal content. One read
// asks for one byte more, so a file that grew meanwhile does not compare equal, and a read that
// comes back with the file's size is its end (no second read to see the end). A read cut short
// only makes the file compare unequal, and an equal file is then written again.
bool holds_exactly(int fd, const struct stat& st, std::string_view bytes, std::string& buffer) {
  if (static_cast<uint64_t>(st.st_size) != bytes.size()) return false;
  buffer.resize(bytes.size() + 1);
  ssize_t n = 0;
  do {
    n = ::read(fd, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  return static_cast<size_t>(n) == bytes.size() && std::string_view(buffer.data(), bytes.size()) == bytes;
}

// Writes all of `bytes` to `fd`; errno on failure.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = io_write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno != EINTR) return errno;
      continue;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::atomic<uint64_t> g_temp_counter{0};

// Writes `bytes` as `name` in `dir` through a temporary file that only this call uses (created
// exclusively, never through a link) and a rename; the temporary is removed on any failure.
void replace_at(int dir, const std::string& name, std::string_view bytes, std::optional<mode_t> mode,
                const fs::path& target) {
  static const pid_t pid = ::getpid();
  const std::string tmp =
      fmt::format(".{}.{}-{}.vellomar-tmp", name, pid, g_temp_counter.fetch_add(1, std::memory_order_relaxed));
  UniqueFd file(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         mode ? *mode : static_cast<mode_t>(0666)));
  if (file.get() < 0) fail_write(target, os_error_text(errno));
  int err = 0;
  if (mode && ::fchmod(file.get(), *mode) != 0) err = errno;
  if (err == 0) err = write_all(file.get(), bytes);
  if (const int closed = file.close(); err == 0) err = closed;
  if (err == 0 && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(dir, tmp.c_str(), 0);
    fail_write(target, os_error_text(err));
  }
}

// Writes `bytes` as the new file `name` in `dir` through an unnamed temporary file in `dir`,
// linked under its name only once it holds every byte: no reader sees it part written, and a
// failure leaves nothing behind. The link never replaces anything. False when it cannot be done
// this way (a file system without unnamed files, no /proc, or the name taken meanwhile), for the
// caller to write through a named temporary and a rename instead.
bool create_at(int dir, const std::string& name, std::string_view bytes, const fs::path& target) {
  UniqueFd file(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (file.get() < 0) return false;
  if (const int err = write_all(file.get(), bytes); err != 0) fail_write(target, os_error_text(err));
  const std::string self = fmt::format("/proc/self/fd/{}", file.get());
  if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno == EEXIST || errno == ENOENT || errno == EPERM) return false;
    fail_write(target, os_error_text(errno));
  }
  if (const int closed = file.close(); closed != 0) {
    ::unlinkat(dir, name.c_str(), 0);
    fail_write(target, os_error_text(closed));
  }
  return true;
}

// The folders a run made, shared by its writers: nothing from before the run lies in them, and
// each file of a run has its own name, so no writer needs to look for a file in one before
// creating it.
class MadeFolders {
 public:
  void add(const std::string& key) {
    const std::lock_guard lock(mutex_);
    made_.insert(key);
  }
  bool contains(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    return made_.contains(key);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> made_;
};

// The open folders of one writer. Folders that lead to others stay open for the run; of the
// folders that hold files only the last one stays open, so a run over thousands of skill
// folders keeps a handful of descriptors.
class FolderCache {
 public:
  explicit FolderCache(MadeFolders& made) : made_(made) {}
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;
  ~FolderCache() {
    for (auto& [key, entry] : inner_) ::close(entry.fd);
    if (leaf_.fd >= 0) ::close(leaf_.fd);
  }

  struct Entry {
    int fd = -1;
    bool fresh = false;  // made by this run, so nothing from before it is in it
  };

  // The open folder of `file`, made when missing. Throws DeployFileError or PathGuardError.
  Entry open(const TreeFile& file) {
    const DeployTree& tree = *file.tree;
    if (tree.refusal()) throw CommandError(*tree.refusal());
    if (tree.error() != 0) fail_dir(file.tree->dir() / file.root, tree.error());
    if (file.folder.empty()) return {tree.fd(), false};
    std::string key = key_of(tree, file.folder);
    if (leaf_.fd >= 0 && leaf_key_ == key) return leaf_;
    if (auto it = inner_.find(key); it != inner_.end()) return it->second;
    Entry entry = walk(file, file.folder, true);
    if (entry.fd == tree.fd()) return entry;  // a link that leads back to the project folder
    if (leaf_.fd >= 0) ::close(leaf_.fd);
    leaf_ = entry;
    leaf_key_ = std::move(key);
    return leaf_;
  }

 private:
  static std::string key_of(const DeployTree& tree, std::string_view folder) {
    return fmt::format("{}\n{}", static_cast<const void*>(&tree), folder);
  }

  // Opens `folder` one component at a time from the tree, never through a link. A link met on
  // the way is followed only after the path guard's check finds the file's folder inside the
  // project, and then along the resolved folders, again without following links: a folder
  // swapped for a link after that check fails the walk.
  Entry walk(const TreeFile& file, std::string_view folder, bool may_resolve) {
    const DeployTree& tree = *file.tree;
    int current = tree.fd();
    bool fresh = false;
    size_t component = 0;
    size_t start = 0;
    while (start <= folder.size()) {
      size_t end = folder.find('/', start);
      if (end == std::string_view::npos) end = folder.size();
      const bool last = end == folder.size();
      const std::string key = key_of(tree, folder.substr(0, end));
      const std::string name(folder.substr(start, end - start));
      start = end + 1;
      if (!last) {
        if (auto it = inner_.find(key); it != inner_.end()) {
          current = it->second.fd;
          fresh = it->second.fresh;
          ++component;
          continue;
        }
      }
      int fd = fresh ? -1 : ::openat(current, name.c_str(), kFolderFlags);
      if (fd >= 0) {
        fresh = made_.contains(key);
      } else if (fresh || errno == ENOENT) {
        if (::mkdirat(current, name.c_str(), 0777) == 0) {
          fresh = true;
          made_.add(key);
        } else if (errno == EEXIST) {
          fresh = made_.contains(key);  // another writer made it first
        } else {
          fail_dir(failing_folder(file, component), errno);
        }
        fd = ::openat(current, name.c_str(), kFolderFlags);
      }
      if (fd < 0) {
        const int err = errno;
        struct stat st {};
        const bool is_link = ::fstatat(current, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        if (may_resolve && is_link && (err == ELOOP || err == ENOTDIR)) {
          return through_link(file);
        }
        fail_dir(failing_folder(file, component), err);
      }
      if (last) return {fd, fresh};
      inner_.emplace(key, Entry{fd, fresh});
      current = fd;
      ++component;
    }
    return {tree.fd(), false};
  }

  // The file's folder reached through a link: allowed where the path guard allows the same
  // write by path (inside the project and inside the platform's folder), then opened along its
  // resolved form relative to the project's resolved folder.
  Entry through_link(const TreeFile& file) {
    const DeployTree& tree = *file.tree;
    const fs::path base = tree.dir() / file.root;
    safe_join(tree.dir(), fs::path(file.root) / file.rel);
    safe_join(base, file.rel);
    const fs::path folder = fs::path(file.target).parent_path();
    const auto resolved = canonicalize_lenient(folder);
    const auto inside =
        resolved ? normalize_relative_path(resolved->lexically_relative(tree.canonical())) : std::nullopt;
    if (!resolved || !inside || (!inside->empty() && inside->begin()->native() == "..")) {
      fail_dir(folder, ELOOP);
    }
    if (inside->empty()) return {tree.fd(), false};
    // Walked afresh from the project folder: these folders are not shared with other files.
    FolderCache own(made_);
    return own.walk(file, inside->native(), false);
  }

  MadeFolders& made_;
  std::unordered_map<std::string, Entry> inner_;
  Entry leaf_;
  std::string leaf_key_;
};

// Builds the file's text from its pieces and writes it when it differs from what is there.
void write_one(TreeFile& file, FolderCache& folders, std::string& buffer) {
  const FolderCache::Entry folder = folders.open(file);
  UniqueFd existing_fd;
  struct stat st {};
  Existing existing;
  if (!folder.fresh) existing = open_existing(folder.fd, file.name, existing_fd, st);

  std::string_view whole;  // the text of a per-target file, as compiled
  std::optional<std::string> shared;
  bool loaded = false;
  bool from_disk = false;  // `shared` is the plain file's text as read here
  std::vector<MarkerMerge> merges;
  // The texts compiled here, alive until the file is written (the merges refer to them).
  std::vector<std::string> compiled;
  compiled.reserve(file.pieces.size());
  for (const TreePiece& listed : file.pieces) {
    TreePiece piece = listed;
    if (piece.skill) piece.content = compiled.emplace_back(compiled_text(*piece.skill, piece.platform));
    if (!piece.merge) {
      whole = piece.content;
      shared.reset();
      loaded = true;
      from_disk = false;
      merges.clear();
      continue;
    }
    if (!loaded) {
      loaded = true;
      if (existing.found == Found::Plain) {
        std::string text;
        if (const int err = read_into(existing_fd.get(), text, static_cast<size_t>(st.st_size)); err != 0) {
          fail_read(file.target, os_error_text(err));
        }
        if (!is_valid_utf8(text)) fail_read(file.target, "stream did not contain valid UTF-8");
        shared = std::move(text);
        from_disk = true;
      } else if (existing.found == Found::Other) {
        shared = read_shared_by_path(file.tree->dir(), file.target);
      }
    }
    merges.push_back({piece.platform, piece.skill_id, piece.content});
  }

  std::string merged;
  std::string_view contents = whole;
  if (!merges.empty()) {
    if (!whole.empty() && !shared) shared = std::string(whole);
    merged = merge_marker_blocks(shared, merges);
    contents = merged;
  }
  bool same = false;
  if (existing.found == Found::Plain) {
    same = from_disk ? (shared && *shared == contents) : holds_exactly(existing_fd.get(), st, contents, buffer);
  }
  existing_fd.reset();
  if (same) {
    file.unchanged_mtime = st.st_mtim;
    return;
  }
  if (existing.found != Found::Missing || !create_at(folder.fd, file.name, contents, file.target)) {
    replace_at(folder.fd, file.name, contents, existing.mode, file.target);
  }
  if (file.keep_written) file.written.assign(contents);
  file.changed = true;
}

}  // namespace

DeployTree::DeployTree(fs::path dir, const ProjectFolderRule* rule) : dir_(std::move(dir)) {
  if (rule) {
    OpenedProjectFolder opened = open_project_folder(dir_.native(), rule->home, rule->app_data_dir, true);
    fd_ = opened.fd;
    error_ = opened.error;
    refusal_ = std::move(opened.refusal);
    canonical_ = std::move(opened.real);
    return;
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(dir_, ec);
  const auto resolved = ec ? std::nullopt : canonicalize_lenient(absolute);
  fd_ = resolved ? open_folder_without_links(*resolved, true) : -1;
  if (fd_ < 0) {
    error_ = resolved ? errno : ELOOP;
    return;
  }
  canonical_ = open_folder_path(fd_).value_or(*resolved);
}

DeployTree::~DeployTree() {
  if (fd_ >= 0) ::close(fd_);
}

void check_deploy_rel(std::string_view root, const fs::path& rel) {
  for (const fs::path& part : {fs::path(root) / rel, rel}) {
    refuse_nul_in_path(part.native());
    const auto normalized = normalize_relative_path(part);
    if (!normalized) throw PathGuardError(fmt::format("path traversal rejected: {}", display_path(part)));
    if (!normalized->empty() && normalized->native().front() == '/') {
      throw PathGuardError(fmt::format("absolute path rejected in safe_join: {}", display_path(part)));
    }
  }
}

void place_tree_file(TreeFile& file) {
  const fs::path whole = normalize_relative_path(fs::path(file.root) / file.rel).value_or(fs::path());
  file.folder = whole.parent_path().native();
  file.name = whole.filename().native();
}

unsigned tree_writer_threads(size_t files) {
  constexpr size_t kFilesPerWriter = 64;
  const unsigned cores = usable_cores();
  return static_cast<unsigned>(std::clamp<size_t>(files / kFilesPerWriter, 1, std::min(4u, cores)));
}

void write_tree_files(std::vector<TreeFile>& files, unsigned threads) {
  // Writers take runs of neighbouring files (a project's files lie together), so each one
  // opens a folder once for the files it holds.
  constexpr size_t kRun = 32;
  std::atomic<size_t> next{0};
  MadeFolders made;
  auto writer = [&] {
    FolderCache folders(made);
    std::string buffer;
    for (size_t from = next.fetch_add(kRun); from < files.size(); from = next.fetch_add(kRun)) {
      const size_t to = std::min(files.size(), from + kRun);
      for (size_t i = from; i < to; ++i) {
        try {
          write_one(files[i], folders, buffer);
        } catch (...) {
          files[i].error = std::current_exception();
        }
      }
    }
  };
  threads = std::max(1u, threads);
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(writer);
  writer();
  for (auto& t : pool) t.join();

  // The renames made to last, with one sync per file system that was written to, before the
  // run is logged as deployed. Nothing is synced when nothing changed. A failed sync (a
  // write-back error) fails every file changed on that file system: none is known to be on disk.
  std::vector<std::pair<dev_t, int>> synced;  // each file system and the errno of its sync (0: done)
  for (TreeFile& file : files) {
    if (!file.changed) continue;
    struct stat st {};
    if (::fstat(file.tree->fd(), &st) != 0) continue;
    auto it = std::find_if(synced.begin(), synced.end(), [&](const auto& s) { return s.first == st.st_dev; });
    if (it == synced.end()) {
      synced.emplace_back(st.st_dev, io_syncfs(file.tree->fd()) == 0 ? 0 : errno);
      it = synced.end() - 1;
    }
    if (it->second != 0) file.error = std::make_exception_ptr(sync_failure(file.target, os_error_text(it->second)));
  }
}

}  // namespace dm::deploy
