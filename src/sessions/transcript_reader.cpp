#include "sessions/transcript_reader.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "util/files.h"

namespace dm::sessions {

TranscriptFile::TranscriptFile(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) throw FileError(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    ::close(fd_);
    throw FileError(os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw FileError("not a regular file");
  }
  length_ = static_cast<uint64_t>(st.st_size);
}

TranscriptFile::~TranscriptFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

void advise_will_need(int fd, uint64_t offset, uint64_t length) {
  if (offset >= length) return;
  // Sequential doubles the kernel's own read-ahead window for the reads that follow.
  ::posix_fadvise(fd, static_cast<off_t>(offset), 0, POSIX_FADV_SEQUENTIAL);
  ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length - offset), POSIX_FADV_WILLNEED);
}

}  // namespace

void TranscriptFile::will_need(uint64_t offset) const { advise_will_need(fd_, offset, length_); }

void read_ahead_transcript(const std::filesystem::path& path, uint64_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) advise_will_need(fd, offset, static_cast<uint64_t>(st.st_size));
  ::close(fd);
}

TranscriptPosition TranscriptFile::read_lines(TranscriptPosition from,
                                              const std::function<void(std::string_view)>& line, uint64_t budget) {
  const size_t capacity = kLongestLine;
  std::unique_ptr<char[]> buffer(new char[capacity + simdjson::SIMDJSON_PADDING]);
  size_t filled = 0;                // bytes in the buffer
  uint64_t consumed = from.offset;  // file offset of the first line not yet passed on or dropped
  uint64_t read_at = from.offset;
  const uint64_t stop_at = from.offset + budget;
  bool dropping = from.inside_long_line;  // inside a line longer than the buffer, which is passed over
  while (read_at < stop_at) {
    if (filled == capacity) {
      dropping = true;
      filled = 0;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity - filled, stop_at - read_at));
    const ssize_t n = ::pread(fd_, buffer.get() + filled, want, static_cast<off_t>(read_at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t scan_from = filled;
    filled += static_cast<size_t>(n);
    read_at += static_cast<uint64_t>(n);
    std::memset(buffer.get() + filled, 0, simdjson::SIMDJSON_PADDING);
    size_t start = 0;
    const char* base = buffer.get();
    const void* hit = std::memchr(base + scan_from, '\n', filled - scan_from);
    if (dropping) {
      if (!hit) {
        filled = 0;  // all of it belongs to the long line
        continue;
      }
      // The long line ends here: it counts as read, like a line that is not JSON.
      dropping = false;
      start = static_cast<size_t>(static_cast<const char*>(hit) - base) + 1;
      consumed = read_at - (filled - start);
      hit = std::memchr(base + start, '\n', filled - start);
    }
    while (hit) {
      const size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - base);
      size_t end = nl;
      if (end > start && base[end - 1] == '\r') --end;
      line(std::string_view(base + start, end - start));
      start = nl + 1;
      hit = std::memchr(base + start, '\n', filled - start);
    }
    if (start > 0) {
      std::memmove(buffer.get(), base + start, filled - start);
      filled -= start;
      consumed = read_at - filled;
    }
  }
  // Inside a long line, every byte read so far is passed over; otherwise a partial line left in
  // the buffer is read again, whole, next time.
  if (dropping) return {read_at, true};
  return {consumed, false};
}

}  // namespace dm::sessions
