/*
 * Reads regular files and open descriptors whole, by their head or up to a limit, and formats
 * system errors as user text. Failures come back in FileRead or BoundedRead with errno and text
 * rather than as exceptions. The one exception is read_regular_file, which throws. The path-based
 * readers open with open_regular, which rejects anything but a regular file, and then hand the
 * descriptor to the descriptor readers. All of them loop through read_at_most or their own read
 * loop, which retries EINTR.
 */
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "util/lock_mark.h"
#include "util/unique_fd.h"

namespace dm {
namespace {

class FileError : public std::system_error {
 public:
  FileError(int err, std::string text) : std::system_error(err, std::generic_category()), text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Builds a FileRead that carries only the error; its bytes stay unset.
FileRead failed(int err, std::string text) {
  FileRead r;
  r.error = err;
  r.error_text = std::move(text);
  return r;
}

// Opens a regular file without blocking; -1 with `failure` filled otherwise.
int open_regular(const std::filesystem::path& path, FileRead& failure) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the fstat check then rejects.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    failure = failed(errno, os_error_text(errno));
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    failure = failed(EINVAL, "not a regular file");
    return -1;
  }
  return fd;
}

// Appends at most `limit` bytes from `fd` to `out`; 0, or the errno of a failed read.
int read_at_most(int fd, uint64_t limit, std::string& out) {
  char buffer[64 * 1024];
  // Stops at end of file or once `limit` bytes are held. Bytes already in `out` count toward the
  // limit.
  while (out.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min<uint64_t>(sizeof buffer, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return 0;
}

// "16 MiB", "512 KiB" or "100 bytes": a limit as a user reads it.
std::string size_in_words(uint64_t bytes) {
  // 16777216 gives "16 MiB" and 524288 gives "512 KiB". 1536 is not a whole number of KiB, so it
  // gives "1536 bytes".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

// The strerror text followed by the number, e.g. "... (os error 2)" for ENOENT.
std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Reads to end of file from the current offset. Every chunk read goes to `consume`, and size
// totals those bytes. A failed read returns only the error, after earlier chunks were already
// consumed.
FileRead stream_open_file(int fd, const std::function<void(std::string_view)>& consume) {
  FileRead result;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno, os_error_text(errno));
    }
    if (n == 0) break;
    result.size += static_cast<uint64_t>(n);
    consume(std::string_view(buffer, static_cast<size_t>(n)));
  }
  return result;
}

std::string too_large_to_read_whole_text(uint64_t max_bytes) {
  return fmt::format("larger than the {} a file read whole may hold", size_in_words(max_bytes));
}

FileRead read_open_file_whole(int fd, uint64_t max_bytes) {
  // The stated size refuses a large file before anything is read and sizes the buffer up front;
  // the read itself stops one byte past the limit, since a file may grow or state no size at all.
  uint64_t stated = 0;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    // Counts only what lies past the current offset: a 100-byte file read from offset 30 states
    // 70.
    stated = static_cast<uint64_t>(st.st_size) - std::min<uint64_t>(offset > 0 ? offset : 0, st.st_size);
  }
  if (stated > max_bytes) return failed(EFBIG, too_large_to_read_whole_text(max_bytes));
  std::string bytes;
  bytes.reserve(stated);
  // Adding one to UINT64_MAX would wrap to 0, so that limit is used as it is.
  const uint64_t one_past = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  if (const int err = read_at_most(fd, one_past, bytes); err != 0) return failed(err, os_error_text(err));
  if (bytes.size() > max_bytes) return failed(EFBIG, too_large_to_read_whole_text(max_bytes));
  FileRead result;
  result.size = bytes.size();
  result.bytes = std::move(bytes);
  return result;
}

// A longer file is cut at `max_bytes` with no error.
FileRead read_open_file_head(int fd, uint64_t max_bytes) {
  std::string out;
  if (const int err = read_at_most(fd, max_bytes, out); err != 0) return failed(err, os_error_text(err));
  FileRead result;
  result.size = out.size();
  result.bytes = std::move(out);
  return result;
}

BoundedRead read_open_file_up_to(int fd, uint64_t max_bytes) {
  BoundedRead result;
  struct stat st {};
  // Too large by the stated size: nothing is read, text stays unset and size is the stated size.
  // If fstat fails, the read below decides.
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > max_bytes) {
    result.too_large = true;
    result.size = static_cast<uint64_t>(st.st_size);
    return result;
  }
  // The file may grow while it is read: the read stops one byte past the limit.
  std::string out;
  if (const int err = read_at_most(fd, max_bytes + 1, out); err != 0) {
    result.error = err;
    result.error_text = os_error_text(err);
    return result;
  }
  result.size = out.size();
  // Here size is what was read, one past the limit, not the file's full size.
  if (out.size() > max_bytes) {
    result.too_large = true;
  } else {
    result.text = std::move(out);
  }
  return result;
}

FileRead try_read_regular_file(const std::filesystem::path& path) {
  assert_io_allowed("reading a regular file");
  FileRead failure;
  // UniqueFd closes the descriptor on each return path.
  const UniqueFd fd(open_regular(path, failure));
  if (fd.get() < 0) return failure;
  return read_open_file_whole(fd.get());
}

FileRead try_read_regular_file_head(const std::filesystem::path& path, uint64_t max_bytes) {
  assert_io_allowed("reading a regular file");
  FileRead failure;
  const UniqueFd fd(open_regular(path, failure));
  if (fd.get() < 0) return failure;
  return read_open_file_head(fd.get(), max_bytes);
}

std::string read_regular_file(const std::filesystem::path& path) {
  FileRead result = try_read_regular_file(path);
  // Rethrows the same errno and text as FileError, whose what() is that text.
  if (!result.ok()) throw FileError(result.error, result.error_text);
  return std::move(*result.bytes);
}

}  // namespace dm
