#include "platform/inotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dm::platform {

namespace {

// Every write and truncation, not only close-after-write: a handle kept open, a truncate by
// name and a memory map closed late all change content without a timely close. Opens and
// closes let the reader tell whether a writer may still be at work.
constexpr uint32_t kFolderMask = IN_CREATE | IN_MODIFY | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DELETE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR;

FolderChange classify(uint32_t mask) {
  if (mask & IN_MOVED_TO) return FolderChange::MovedIn;
  if (mask & IN_CREATE) return FolderChange::Created;
  if (mask & IN_CLOSE_WRITE) return FolderChange::Written;
  if (mask & IN_MODIFY) return FolderChange::Modified;
  if (mask & IN_OPEN) return FolderChange::Opened;
  if (mask & IN_CLOSE_NOWRITE) return FolderChange::ClosedRead;
  if (mask & (IN_DELETE | IN_MOVED_FROM)) return FolderChange::Removed;
  if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) return FolderChange::FolderGone;
  return FolderChange::Other;
}

}  // namespace

Inotify::Inotify() {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    const int err = errno;
    ::close(fd_);
    throw std::system_error(err, std::generic_category(), "eventfd");
  }
}

Inotify::~Inotify() {
  ::close(fd_);
  ::close(wake_fd_);
}

std::error_code Inotify::add_folder(const std::filesystem::path& folder) {
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), kFolderMask);
  if (wd < 0) return {errno, std::generic_category()};
  // The kernel answers the same descriptor for a folder watched twice (or reached by two names).
  auto known = folders_.find(wd);
  if (known != folders_.end()) watch_of_.erase(known->second.native());
  folders_[wd] = folder;
  watch_of_[folder.native()] = wd;
  return {};
}

void Inotify::remove_folder(const std::filesystem::path& folder) {
  auto it = watch_of_.find(folder.native());
  if (it == watch_of_.end()) return;
  ::inotify_rm_watch(fd_, it->second);  // the kernel's IN_IGNORED for it then finds no folder
  folders_.erase(it->second);
  watch_of_.erase(it);
}

void Inotify::wake() {
  const uint64_t one = 1;
  // The counter only grows, so the descriptor stays readable: every later poll wakes too.
  [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
}

InotifyBatch Inotify::read(std::optional<std::chrono::milliseconds> timeout) {
  InotifyBatch batch;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  const int wait_ms = timeout ? static_cast<int>(std::max<int64_t>(0, timeout->count())) : -1;
  int ready = ::poll(fds, 2, wait_ms);
  while (ready < 0 && errno == EINTR) ready = ::poll(fds, 2, wait_ms);
  if (ready <= 0) return batch;
  if (fds[1].revents & POLLIN) {
    batch.woken = true;
    return batch;
  }
  // Aligned for struct inotify_event; large enough for a burst of many events per call.
  alignas(inotify_event) char buffer[64 * 1024];
  // At most a few buffers per call: a folder changing without pause (a loop renaming in it)
  // must not keep the caller from its duties and its stop check; the rest waits for the next.
  constexpr int kMaxReadsPerCall = 8;
  for (int reads = 0; reads < kMaxReadsPerCall; ++reads) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: drained
    decode(buffer, static_cast<size_t>(n), batch);
  }
  return batch;
}

void Inotify::decode(const char* data, size_t length, InotifyBatch& out) {
  size_t offset = 0;
  while (offset + sizeof(inotify_event) <= length) {
    inotify_event header;
    std::memcpy(&header, data + offset, sizeof header);
    const char* name = data + offset + sizeof(inotify_event);
    offset += sizeof(inotify_event) + header.len;
    if (header.mask & IN_Q_OVERFLOW) {
      out.overflow = true;
      continue;
    }
    auto folder = folders_.find(header.wd);
    if (folder == folders_.end()) continue;  // a watch already forgotten
    const FolderChange change = classify(header.mask);
    if (change == FolderChange::FolderGone) {
      out.events.push_back({change, folder->second});
      if (header.mask & IN_IGNORED) {  // the kernel dropped the watch
        watch_of_.erase(folder->second.native());
        folders_.erase(folder);
      }
      continue;
    }
    const std::string entry = header.len > 0 ? std::string(name, ::strnlen(name, header.len)) : std::string();
    if (entry.empty()) continue;
    out.events.push_back({change, folder->second / entry});
  }
}

}  // namespace dm::platform
