// Reading a transcript from a byte offset: only complete lines, through one buffer that keeps
// the parser's padding after the data, so lines are parsed where they lie.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace dm::sessions {

// A file that cannot be opened, measured or read; what() is the system's text.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open regular file (never a FIFO, socket or device: those fail with "not a regular
// file"). Throws FileError.
// The longest transcript line that is read (4 MiB); longer ones are skipped.
inline constexpr size_t kLongestLine = 4 << 20;

class TranscriptFile {
 public:
  explicit TranscriptFile(const std::filesystem::path& path);
  ~TranscriptFile();
  TranscriptFile(const TranscriptFile&) = delete;
  TranscriptFile& operator=(const TranscriptFile&) = delete;

  uint64_t length() const { return length_; }

  // Asks the kernel to start reading the file from `offset` to its end now, so the disk works
  // while the lines already read are parsed. Only advice: nothing fails.
  void will_need(uint64_t offset) const;

  // Calls `line` for each complete line from `offset` on (line feed and one carriage return
  // removed; `padded` bytes after it may be read). A line longer than kLongestLine is passed
  // over unread, so a hostile line costs no more memory than the buffer. Returns the offset
  // after the last complete line. A read error ends the reading as if the end had been reached.
  uint64_t read_lines(uint64_t offset, const std::function<void(std::string_view line)>& line);

 private:
  int fd_ = -1;
  uint64_t length_ = 0;
};

// Opens the file only to ask for its bytes from `offset` on to be read ahead (see will_need); a
// file that cannot be opened is passed over.
void read_ahead_transcript(const std::filesystem::path& path, uint64_t offset);

}  // namespace dm::sessions
