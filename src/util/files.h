// Reading outside files safely: regular files only, opened without blocking, so a FIFO,
// socket or device can never hang the application.
#pragma once
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dm {

// What reading an outside file came to: its bytes (or its size, when streamed), or the
// operating system's error. A missing file, a folder or a FIFO are ordinary answers here.
struct FileRead {
  std::optional<std::string> bytes;  // set by try_read_regular_file on success
  uint64_t size = 0;
  int error = 0;           // errno of the failure; EINVAL for "not a regular file"
  std::string error_text;  // "No such file or directory (os error 2)", "not a regular file"

  bool ok() const { return error == 0; }
  bool missing() const { return error == ENOENT; }
};

FileRead try_read_regular_file(const std::filesystem::path& path);
FileRead try_stream_regular_file(const std::filesystem::path& path,
                                 const std::function<void(std::string_view)>& consume);

// The whole content of a regular file. Throws std::system_error whose what() is the
// operating system's text ("No such file or directory (os error 2)"), or "not a regular file".
std::string read_regular_file(const std::filesystem::path& path);

// The most text a scan or read result carries per file, as the inventory keeps it.
inline constexpr uint64_t kMaxCarriedTextBytes = 262144;

// A regular file read only when it is small enough: `text` holds its bytes, or `too_large`
// is set (with `size` its size) and nothing beyond the limit was read, or `error` is set (as
// in FileRead) and there is neither.
struct BoundedRead {
  std::optional<std::string> text;
  bool too_large = false;
  uint64_t size = 0;
  int error = 0;
  std::string error_text;
};
BoundedRead read_regular_file_up_to(const std::filesystem::path& path, uint64_t max_bytes);

// The first `max_bytes` of a regular file (all of it when shorter), for checks that examine a
// file's beginning: a huge or growing file costs no more than the limit. Same errors as above.
FileRead try_read_regular_file_head(const std::filesystem::path& path, uint64_t max_bytes);

// Streams a regular file in chunks to `consume`; returns the byte count. Same errors.
uint64_t stream_regular_file(const std::filesystem::path& path, const std::function<void(std::string_view)>& consume);

// The most bytes a file read whole may hold: far above any context, rule or settings file, so
// only a hostile or broken file (a sparse gigabyte, a /proc file) is refused, before it is held.
inline constexpr uint64_t kMaxWholeFileBytes = 16 * 1024 * 1024;

// The readers above for a file already open (from its current offset). A regular file is the
// caller's to check. `read_open_file_whole` fails with EFBIG and a text naming the limit when
// the file holds more than `max_bytes`, having taken in at most one byte more, whatever size
// the file claims (a /proc file claims none).
FileRead read_open_file_whole(int fd, uint64_t max_bytes = kMaxWholeFileBytes);
FileRead read_open_file_head(int fd, uint64_t max_bytes);
BoundedRead read_open_file_up_to(int fd, uint64_t max_bytes);
FileRead stream_open_file(int fd, const std::function<void(std::string_view)>& consume);

// "<strerror> (os error N)", the form file errors take in command texts.
std::string os_error_text(int err);

}  // namespace dm
