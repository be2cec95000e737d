#include "util/atomic_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/files.h"
#include "util/io_faults.h"
#include "util/lock_mark.h"
#include "util/path_guard.h"
#include "util/unique_fd.h"
#include "util/utf8.h"
#include "util/writer_lease.h"

namespace dm {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempSuffix = ".vellomar-tmp";
constexpr std::string_view kLegacyCopySuffix = ".vellomar-copy";
constexpr int64_t kStaleSeconds = 24 * 60 * 60;
// A folder is searched for stale temporaries at most this often per process, so writing
// thousands of files into one folder does not list it thousands of times.
constexpr auto kRescanInterval = std::chrono::minutes(10);

[[noreturn]] void fail_errno(int err) { throw AtomicWriteError(err, os_error_text(err)); }

// The target read component by component: trailing separators and "." components say
// nothing about where the file goes, so they are dropped before parent and name are taken.
fs::path trimmed(const fs::path& target) {
  fs::path t = target;
  while (t.has_relative_path()) {
    const fs::path name = t.filename();
    if (!name.empty() && name != ".") break;
    t = t.parent_path();
  }
  return t;
}

std::string stem_of(const fs::path& trimmed_target) {
  const fs::path name = trimmed_target.filename();
  return (name.empty() || name == "..") ? std::string("out") : lossy_utf8(name.native());
}

uint64_t random_u64() {
  uint64_t v = 0;
  if (::getrandom(&v, sizeof v, 0) == sizeof v) return v;
  // No entropy source: the clock and a counter still differ between writers.
  static std::atomic<uint64_t> counter{0};
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         (static_cast<uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1);
}

// ".{name}.{16 hex digits}.vellomar-tmp": a new name for each writer, so two processes
// writing one file never share (and never remove) each other's temporary file.
std::string unique_temp_name(const std::string& stem) {
  return fmt::format(".{}.{:016x}{}", stem, random_u64(), kTempSuffix);
}

}  // namespace

namespace {

bool made_of(std::string_view text, bool (*in_set)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), in_set);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// `body` split at its last '.': the name before it and the tag after it; none without a dot.
std::optional<std::pair<std::string_view, std::string_view>> split_tag(std::string_view body) {
  const size_t dot = body.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::pair{body.substr(0, dot), body.substr(dot + 1)};
}

// What a folder entry named like a writer's temporary stood in for.
struct TemporaryName {
  std::string_view target;  // the file name the temporary was written for
  bool exact = false;       // a unique name of a writer's own: recognised by its name alone
};

// ".{name}.{16 hex digits}.vellomar-tmp" (the writers' naming) and ".{name}.{pid}-{n}.vellomar-tmp"
// are exact. Earlier versions also left ".{name}.vellomar-tmp" and ".{name}.{pid}.vellomar-copy",
// forms a user's own file may take too: those count only beside the file they stood in for.
std::optional<TemporaryName> temporary_name(std::string_view entry) {
  if (entry.size() < 2 || entry[0] != '.') return std::nullopt;
  const std::string_view body = entry.substr(1);
  if (body.ends_with(kLegacyCopySuffix)) {
    const auto split = split_tag(body.substr(0, body.size() - kLegacyCopySuffix.size()));
    if (!split || !made_of(split->second, is_digit)) return std::nullopt;
    return TemporaryName{split->first, false};
  }
  if (!body.ends_with(kTempSuffix) || body.size() == kTempSuffix.size()) return std::nullopt;
  const std::string_view stem = body.substr(0, body.size() - kTempSuffix.size());
  if (const auto split = split_tag(stem)) {
    const auto [name, tag] = *split;
    const size_t dash = tag.find('-');
    const bool unique_hex = tag.size() == 16 && made_of(tag, is_lower_hex);
    const bool pid_and_count = dash != std::string_view::npos && made_of(tag.substr(0, dash), is_digit) &&
                               made_of(tag.substr(dash + 1), is_digit);
    if (unique_hex || pid_and_count) return TemporaryName{name, true};
  }
  return TemporaryName{stem, false};
}

}  // namespace

bool is_write_temporary(int dir_fd, std::string_view entry) {
  const auto name = temporary_name(entry);
  if (!name) return false;
  if (name->exact) return true;
  struct stat beside {};
  const std::string target(name->target);
  return ::fstatat(dir_fd, target.c_str(), &beside, AT_SYMLINK_NOFOLLOW) == 0 &&
         (S_ISREG(beside.st_mode) || S_ISLNK(beside.st_mode));
}

namespace {

// When a folder was last searched for stale temporaries, by device and inode.
class ScanTimes {
 public:
  // True when the folder is due for a search now (and marks it searched).
  bool due(dev_t dev, ino_t ino) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (last_.size() > 4096) last_.clear();  // bounded: forgetting only costs an extra search
    auto [it, fresh] = last_.try_emplace({dev, ino}, now);
    if (fresh) return true;
    if (now - it->second < kRescanInterval) return false;
    it->second = now;
    return true;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    last_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, std::chrono::steady_clock::time_point> last_;
};

ScanTimes& scan_times() {
  static auto* times = new ScanTimes;  // never destroyed: writes may run during exit
  return *times;
}

// Removes the writers' temporaries in the folder last changed before `cutoff` (seconds since
// the epoch): files and links only (a link is removed, never followed), never a folder.
void remove_temporaries_before(int dir_fd, int64_t cutoff) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    if (!is_write_temporary(::dirfd(dir), e->d_name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (static_cast<int64_t>(st.st_mtim.tv_sec) < cutoff) stale.emplace_back(e->d_name);
  }
  for (const auto& name : stale) ::unlinkat(::dirfd(dir), name.c_str(), 0);
  ::closedir(dir);
}

// Removes every writer's temporaries left in the folder more than a day ago by a writer that
// died, unless the folder was searched a short while ago.
void remove_stale_temporaries(int dir_fd, const struct stat& dir_stat) {
  if (!scan_times().due(dir_stat.st_dev, dir_stat.st_ino)) return;
  remove_temporaries_before(dir_fd, static_cast<int64_t>(::time(nullptr)) - kStaleSeconds);
}

// One mutex per (folder, temporary name), alive while some write holds it, so two threads
// never share a temporary file. The entry goes when its last user lets go.
class TargetLocks {
 public:
  std::shared_ptr<std::mutex> acquire(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto& slot = locks_[key];
    if (auto existing = slot.lock()) return existing;
    std::shared_ptr<std::mutex> fresh(new std::mutex, [this, key](std::mutex* m) {
      delete m;
      std::lock_guard lock(mutex_);
      auto it = locks_.find(key);
      if (it != locks_.end() && it->second.expired()) locks_.erase(it);
    });
    slot = fresh;
    return fresh;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks_;
};

TargetLocks& target_locks() {
  static auto* locks = new TargetLocks;  // never destroyed: writes may run during exit
  return *locks;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = io_write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Creates a temporary file of a new name beside the target: exclusively, never through a
// link. Returns its descriptor and sets `tmp` to its name.
int create_temporary(int dir_fd, const std::string& stem, mode_t mode, std::string& tmp) {
  for (int attempt = 0;; ++attempt) {
    tmp = unique_temp_name(stem);
    const int fd = ::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST || attempt == 8) return fd;
  }
}

}  // namespace

std::string atomic_temp_name(const fs::path& target) { return unique_temp_name(stem_of(trimmed(target))); }

void forget_stale_temporary_scans() { scan_times().forget(); }

void remove_stale_write_temporaries(int dir_fd) {
  remove_temporaries_before(dir_fd, static_cast<int64_t>(::time(nullptr)) - kStaleSeconds);
}

namespace {

// A new file written whole as an unnamed temporary in the folder and linked under its name once
// it holds every byte: no reader sees it part written, a failure leaves nothing behind and the
// link never replaces anything. False when it cannot be done so (no unnamed files on this file
// system, no /proc, or the name taken meanwhile), for the caller to take a named temporary.
bool create_unnamed(int dir_fd, const std::string& name, std::string_view contents, const InFolderWrite& options,
                    InFolderWritten& written) {
  UniqueFd file(::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, options.mode ? *options.mode : 0666));
  if (file.get() < 0) return false;
  if (options.mode && ::fchmod(file.get(), *options.mode) != 0) fail_errno(errno);
  write_all(file.get(), contents);
  if (options.sync && io_fsync(file.get()) != 0) fail_errno(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) fail_errno(errno);
  if (options.look) {
    struct stat dir_stat {};
    if (::fstat(dir_fd, &dir_stat) != 0) fail_errno(errno);
    options.look->before_naming(dir_fd, dir_stat, name, st, contents);
  }
  const std::string self = fmt::format("/proc/self/fd/{}", file.get());
  if (::linkat(AT_FDCWD, self.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int err = errno;
    if (options.look) options.look->naming_failed(st);
    if (err == EEXIST || err == ENOENT || err == EPERM) return false;
    fail_errno(err);
  }
  if (const int err = file.close(); err != 0) {
    ::unlinkat(dir_fd, name.c_str(), 0);
    fail_errno(err);
  }
  written = {st.st_dev, st.st_ino};
  return true;
}

// Renames the whole temporary over `name`. With a look, the file there is looked at first; a
// write it watches exchanges the two entries instead, so what was replaced is looked at once more
// under the temporary's name (should an outside write have landed after the look) before it goes.
// A held writer lease is let go right after the rename.
void replace_entry(int dir_fd, const struct stat& dir_stat, const std::string& tmp, const std::string& name,
                   std::string_view contents, const ReplaceLook* look, WriterLease* lease) {
  const ReplaceLook::Looked looked =
      look ? look->before_replace(dir_fd, dir_stat, name, contents) : ReplaceLook::Looked{};
  if (looked.watch) {
    if (::renameat2(dir_fd, tmp.c_str(), dir_fd, name.c_str(), RENAME_EXCHANGE) == 0) {
      if (lease) lease->release();
      struct stat replaced {};
      if (::fstatat(dir_fd, tmp.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(replaced.st_mode)) {
        // A folder put under the name meanwhile goes back, as a rename over it would have failed.
        ::renameat2(dir_fd, tmp.c_str(), dir_fd, name.c_str(), RENAME_EXCHANGE);
        fail_errno(EISDIR);
      }
      look->after_replace(dir_fd, tmp, looked, contents);
      ::unlinkat(dir_fd, tmp.c_str(), 0);
      return;
    }
    // Nothing under the name any more, or a file system without exchanges: a plain rename.
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) fail_errno(errno);
  }
  if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) fail_errno(errno);
  if (lease) lease->release();
}

// Waits for other programs to close the file about to be replaced; fails when one keeps it open.
std::optional<WriterLease> wait_for_writers(int dir_fd, const std::string& name) {
  WriterLease lease = WriterLease::take(dir_fd, name);
  if (lease.state() == WriterLease::State::WritersStayed) throw WriterStayedError();
  return lease;
}

}  // namespace

InFolderWritten atomic_write_in_folder(int dir_fd, const std::string& name, std::string_view contents,
                                       const InFolderWrite& options) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    throw AtomicWriteError(EINVAL, "not a file name");
  }
  struct stat dir_stat {};
  if (::fstat(dir_fd, &dir_stat) != 0) fail_errno(errno);
  const std::string stem = lossy_utf8(name);

  const auto lock_slot = target_locks().acquire(fmt::format("{}:{}/{}", dir_stat.st_dev, dir_stat.st_ino, stem));
  std::lock_guard serialised(*lock_slot);

  remove_stale_temporaries(dir_fd, dir_stat);
  InFolderWritten written;
  if (options.expect_new && create_unnamed(dir_fd, name, contents, options, written)) return written;

  std::string tmp;
  UniqueFd file(create_temporary(dir_fd, stem, options.mode ? *options.mode : static_cast<mode_t>(0666), tmp));
  if (file.get() < 0) fail_errno(errno);
  struct stat st {};
  bool announced = false;
  try {
    if (options.mode && ::fchmod(file.get(), *options.mode) != 0) fail_errno(errno);
    write_all(file.get(), contents);
    if (options.sync && io_fsync(file.get()) != 0) fail_errno(errno);
    if (::fstat(file.get(), &st) != 0) fail_errno(errno);
    written = {st.st_dev, st.st_ino};
    if (const int err = file.close()) fail_errno(err);
    if (options.look) {
      options.look->before_naming(dir_fd, dir_stat, name, st, contents);
      announced = true;
    }
    if (options.replace) {
      // Checked only once the temporary is whole, so the rename follows the check at once.
      std::optional<WriterLease> lease;
      if (options.wait_for_writers) lease = wait_for_writers(dir_fd, name);
      replace_entry(dir_fd, dir_stat, tmp, name, contents, options.look, lease ? &*lease : nullptr);
    } else {
      // A hard link never replaces an entry; the temporary name then goes.
      if (::linkat(dir_fd, tmp.c_str(), dir_fd, name.c_str(), 0) != 0) fail_errno(errno);
      ::unlinkat(dir_fd, tmp.c_str(), 0);
    }
  } catch (...) {
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    if (announced) options.look->naming_failed(st);
    throw;
  }
  // Makes the rename itself durable; the new content is already in place, so a folder that
  // cannot be synced does not fail the write.
  if (options.sync) ::fsync(dir_fd);
  return written;
}

namespace {

void write_in_folder(int dir_fd, const std::string& name, std::string_view contents, std::optional<mode_t> mode,
                     bool replace) {
  atomic_write_in_folder(dir_fd, name, contents, {.mode = mode, .replace = replace});
}

// The name a trimmed target is renamed to in its folder.
std::string name_in_folder(const fs::path& trimmed_target) { return trimmed_target.filename().native(); }

}  // namespace

void atomic_write(const fs::path& target, std::string_view contents, std::optional<mode_t> mode) {
  assert_io_allowed("atomic_write");
  if (target.native().find('\0') != std::string::npos) throw AtomicWriteError(EINVAL, "path contains a NUL byte");

  const fs::path t = trimmed(target);
  if (!t.has_relative_path()) throw AtomicWriteError(EINVAL, "path has no parent");
  fs::path dir = t.parent_path();
  if (dir.empty()) dir = ".";

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fail_errno(ec.value());

  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) fail_errno(errno);
  write_in_folder(dir_fd.get(), name_in_folder(t), contents, mode, true);
}

namespace {

// One folder of a batch: its files, its open handle and the temporary files written so far.
struct FolderBatch {
  fs::path dir;
  std::vector<BatchedWrite*> files;
  std::unique_ptr<UniqueFd> fd;
  struct stat st {};
  struct Pending {
    BatchedWrite* file;
    std::string stem;
    std::string tmp;
    std::shared_ptr<std::mutex> lock;
  };
  std::vector<Pending> pending;
  std::vector<Pending*> written;

  void fail_all(int err) {
    for (BatchedWrite* f : files) f->error.emplace(err, os_error_text(err));
  }

  // Opens the folder, made when missing; false (every file failed) when it cannot be.
  bool open() {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail_all(ec.value()), false;
    fd = std::make_unique<UniqueFd>(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd->get() < 0 || ::fstat(fd->get(), &st) != 0) return fail_all(errno), false;
    return true;
  }

  // Writes each file under its temporary name, taking its lock in name order, so two batches
  // never wait on each other in a circle. The locks are held until the renames are done.
  void write_temporaries() {
    for (BatchedWrite* f : files) pending.push_back({f, stem_of(trimmed(f->target)), {}, nullptr});
    std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) { return a.stem < b.stem; });
    for (size_t i = 1; i < pending.size(); ++i) {
      if (pending[i].stem == pending[i - 1].stem) pending[i].file->error.emplace(EBUSY, "written twice in one batch");
    }
    remove_stale_temporaries(fd->get(), st);
    for (Pending& p : pending) {
      if (p.file->error) continue;
      p.lock = target_locks().acquire(fmt::format("{}:{}/{}", st.st_dev, st.st_ino, p.stem));
      p.lock->lock();
      try {
        UniqueFd file(
            create_temporary(fd->get(), p.stem, p.file->mode ? *p.file->mode : static_cast<mode_t>(0666), p.tmp));
        if (file.get() < 0) fail_errno(errno);
        try {
          if (p.file->mode && ::fchmod(file.get(), *p.file->mode) != 0) fail_errno(errno);
          write_all(file.get(), p.file->contents);
          if (const int err = file.close()) fail_errno(err);
        } catch (...) {
          ::unlinkat(fd->get(), p.tmp.c_str(), 0);
          throw;
        }
        written.push_back(&p);
      } catch (const AtomicWriteError& e) {
        p.file->error = e;
      }
    }
  }

  // Renames the written temporaries over their targets once their bytes are on disk (or
  // removes them when the sync failed), then lets the locks go.
  void finish(int synced) {
    for (Pending* p : written) {
      if (synced != 0) {
        p->file->error.emplace(synced, os_error_text(synced));
        ::unlinkat(fd->get(), p->tmp.c_str(), 0);
      } else if (::renameat(fd->get(), p->tmp.c_str(), fd->get(), name_in_folder(trimmed(p->file->target)).c_str()) !=
                 0) {
        const int err = errno;
        p->file->error.emplace(err, os_error_text(err));
        ::unlinkat(fd->get(), p->tmp.c_str(), 0);
      }
    }
    for (Pending& p : pending) {
      if (p.lock) p.lock->unlock();
    }
  }
};

}  // namespace

void atomic_write_batch(std::vector<BatchedWrite>& files) {
  assert_io_allowed("atomic_write_batch");
  std::map<std::string, FolderBatch> by_folder;
  for (BatchedWrite& f : files) {
    if (f.target.native().find('\0') != std::string::npos) {
      f.error.emplace(EINVAL, "path contains a NUL byte");
      continue;
    }
    const fs::path t = trimmed(f.target);
    if (!t.has_relative_path()) {
      f.error.emplace(EINVAL, "path has no parent");
      continue;
    }
    fs::path dir = t.parent_path();
    if (dir.empty()) dir = ".";
    FolderBatch& batch = by_folder[dir.native()];
    batch.dir = dir;
    batch.files.push_back(&f);
  }
  // Every temporary file of every folder first; then one sync per file system puts all their
  // bytes on disk before any rename, and one more after the renames makes them durable.
  std::map<dev_t, int> fs_handle;  // one open folder per file system, to sync it through
  for (auto& [name, batch] : by_folder) {
    if (!batch.open()) continue;
    batch.write_temporaries();
    if (!batch.written.empty()) fs_handle.emplace(batch.st.st_dev, batch.fd->get());
  }
  std::map<dev_t, int> sync_error;
  for (const auto& [dev, fd] : fs_handle) sync_error[dev] = ::syncfs(fd) == 0 ? 0 : errno;
  for (auto& [name, batch] : by_folder) {
    if (batch.fd && batch.fd->get() >= 0) batch.finish(batch.written.empty() ? 0 : sync_error[batch.st.st_dev]);
  }
  for (const auto& [dev, fd] : fs_handle) {
    if (sync_error[dev] == 0) ::syncfs(fd);
  }
}

}  // namespace dm
