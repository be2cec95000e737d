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

// The most bytes a file read whole may hold; larger files fail with a text that says so. Real
// context, rule and settings files hold kilobytes (and stored text is cut at 256 KiB), so only a
// hostile or broken file reaches it, and a read whole never takes in more than this.
inline constexpr uint64_t kMaxWholeFileBytes = 16 * 1024 * 1024;

// Reads the open regular file `fd` whole (from its current offset), failing with error EFBIG and a
// text that says the file is larger than the limit when it holds more than `max_bytes`; never
// takes in more than max_bytes + 1 bytes whatever the file's stated size (a /proc file states 0).
FileRead read_open_file_whole(int fd, uint64_t max_bytes = kMaxWholeFileBytes);

// "larger than the 16 MiB a file read whole may hold": the failure text of a read over `max_bytes`.
std::string too_large_to_read_whole_text(uint64_t max_bytes = kMaxWholeFileBytes);

// A regular file read whole through read_open_file_whole: EFBIG above kMaxWholeFileBytes.
FileRead try_read_regular_file(const std::filesystem::path& path);

// The whole content of a regular file. Throws std::system_error whose what() is the
// operating system's text ("No such file or directory (os error 2)"), "not a regular file", or
// the text of a file larger than kMaxWholeFileBytes (error EFBIG).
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

// The first `max_bytes` of a regular file (all of it when shorter), for checks that examine a
// file's beginning: a huge or growing file costs no more than the limit. Same errors as above.
FileRead try_read_regular_file_head(const std::filesystem::path& path, uint64_t max_bytes);

// The readers above for a file already open (from its current offset). A regular file is the
// caller's to check.
FileRead read_open_file_head(int fd, uint64_t max_bytes);
BoundedRead read_open_file_up_to(int fd, uint64_t max_bytes);
FileRead stream_open_file(int fd, const std::function<void(std::string_view)>& consume);

// "<strerror> (os error N)", the form file errors take in command texts.
std::string os_error_text(int err);

}  // namespace dm
