#include "util/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "util/files.h"
#include "util/utf8.h"

namespace dm {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempSuffix = ".vellomar-tmp";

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

std::string temp_name_of(const fs::path& trimmed_target) {
  const fs::path name = trimmed_target.filename();
  const std::string stem = (name.empty() || name == "..") ? std::string("out") : lossy_utf8(name.native());
  return fmt::format(".{}{}", stem, kTempSuffix);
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

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the close's own failure (a delayed write error shows up here).
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string atomic_temp_name(const fs::path& target) { return temp_name_of(trimmed(target)); }

void atomic_write(const fs::path& target, std::string_view contents, std::optional<mode_t> mode) {
  if (target.native().find('\0') != std::string::npos) throw AtomicWriteError(EINVAL, "path contains a NUL byte");

  const fs::path t = trimmed(target);
  if (!t.has_relative_path()) throw AtomicWriteError(EINVAL, "path has no parent");
  fs::path dir = t.parent_path();
  if (dir.empty()) dir = ".";

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fail_errno(ec.value());

  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) fail_errno(errno);
  struct stat dir_stat {};
  if (::fstat(dir_fd.get(), &dir_stat) != 0) fail_errno(errno);

  const std::string tmp = temp_name_of(t);
  const auto lock_slot = target_locks().acquire(fmt::format("{}:{}/{}", dir_stat.st_dev, dir_stat.st_ino, tmp));
  std::lock_guard serialised(*lock_slot);

  // Whatever sits under our temporary name is left from a write that died: a file or a
  // planted link is removed (a link is removed, never followed); a folder is not ours to
  // delete and fails the write.
  if (::unlinkat(dir_fd.get(), tmp.c_str(), 0) != 0 && errno != ENOENT) fail_errno(errno);

  Fd file(::openat(dir_fd.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   mode ? *mode : static_cast<mode_t>(0666)));
  if (file.get() < 0) fail_errno(errno);

  try {
    if (mode && ::fchmod(file.get(), *mode) != 0) fail_errno(errno);
    write_all(file.get(), contents);
    if (::fsync(file.get()) != 0) fail_errno(errno);
    if (const int err = file.close()) fail_errno(err);
    if (::renameat(dir_fd.get(), tmp.c_str(), AT_FDCWD, target.c_str()) != 0) fail_errno(errno);
  } catch (...) {
    ::unlinkat(dir_fd.get(), tmp.c_str(), 0);
    throw;
  }
  // Makes the rename itself durable; the new content is already in place, so a folder that
  // cannot be synced does not fail the write.
  ::fsync(dir_fd.get());
}

namespace {

// One folder of a batch: its files, its open handle and the temporary files written so far.
struct FolderBatch {
  fs::path dir;
  std::vector<BatchedWrite*> files;
  std::unique_ptr<Fd> fd;
  struct stat st {};
  struct Pending {
    BatchedWrite* file;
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
    fd = std::make_unique<Fd>(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd->get() < 0 || ::fstat(fd->get(), &st) != 0) return fail_all(errno), false;
    return true;
  }

  // Writes each file under its temporary name, taking its lock in name order, so two batches
  // never wait on each other in a circle. The locks are held until the renames are done.
  void write_temporaries() {
    for (BatchedWrite* f : files) pending.push_back({f, temp_name_of(trimmed(f->target)), nullptr});
    std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) { return a.tmp < b.tmp; });
    for (size_t i = 1; i < pending.size(); ++i) {
      if (pending[i].tmp == pending[i - 1].tmp) pending[i].file->error.emplace(EBUSY, "written twice in one batch");
    }
    for (Pending& p : pending) {
      if (p.file->error) continue;
      p.lock = target_locks().acquire(fmt::format("{}:{}/{}", st.st_dev, st.st_ino, p.tmp));
      p.lock->lock();
      try {
        if (::unlinkat(fd->get(), p.tmp.c_str(), 0) != 0 && errno != ENOENT) fail_errno(errno);
        Fd file(::openat(fd->get(), p.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         p.file->mode ? *p.file->mode : static_cast<mode_t>(0666)));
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
      } else if (::renameat(fd->get(), p->tmp.c_str(), AT_FDCWD, p->file->target.c_str()) != 0) {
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
