#include "sessions/transcript_reader.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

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

uint64_t TranscriptFile::read_lines(uint64_t offset, const std::function<void(std::string_view)>& line) {
  constexpr size_t kChunk = 4 << 20;
  size_t capacity = kChunk;
  std::unique_ptr<char[]> buffer(new char[capacity + simdjson::SIMDJSON_PADDING]);
  size_t filled = 0;           // bytes in the buffer
  uint64_t consumed = offset;  // file offset of buffer[0]
  uint64_t read_at = offset;
  while (true) {
    if (filled == capacity) {
      // One line longer than the buffer: grow it.
      const size_t bigger = capacity * 2;
      std::unique_ptr<char[]> grown(new char[bigger + simdjson::SIMDJSON_PADDING]);
      std::memcpy(grown.get(), buffer.get(), filled);
      buffer = std::move(grown);
      capacity = bigger;
    }
    const ssize_t n = ::pread(fd_, buffer.get() + filled, capacity - filled, static_cast<off_t>(read_at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t scan_from = filled;
    filled += static_cast<size_t>(n);
    read_at += static_cast<uint64_t>(n);
    std::memset(buffer.get() + filled, 0, simdjson::SIMDJSON_PADDING);
    size_t start = 0;
    const char* base = buffer.get();
    const void* hit = std::memchr(base + scan_from, '\n', filled - scan_from);
    while (hit) {
      const size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - base);
      size_t end = nl;
      if (end > start && base[end - 1] == '\r') --end;
      line(std::string_view(base + start, end - start));
      start = nl + 1;
      hit = std::memchr(base + start, '\n', filled - start);
    }
    if (start > 0) {
      consumed += start;
      std::memmove(buffer.get(), base + start, filled - start);
      filled -= start;
    }
  }
  return consumed;
}

}  // namespace dm::sessions
