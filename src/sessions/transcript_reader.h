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

// The longest transcript line that is read (4 MiB); longer ones are skipped.
inline constexpr size_t kLongestLine = 4 << 20;

// The most bytes of one transcript a reading takes (64 MiB); the next reading goes on from
// where it stopped. Room for a line of kLongestLine many times over, so each reading gets on.
inline constexpr uint64_t kReadingBudget = uint64_t{64} << 20;

// Where reading a transcript goes on: the file offset, and whether the bytes from there up to
// the next line feed are the rest of a line too long to read, to be passed over.
struct TranscriptPosition {
  uint64_t offset = 0;
  bool inside_long_line = false;
  bool operator==(const TranscriptPosition&) const = default;
};

// An open regular file (never a FIFO, socket or device: those fail with "not a regular
// file"). Throws FileError.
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

  // Calls `line` for each complete line from `from` on (line feed and one carriage return
  // removed; `padded` bytes after it may be read), reading at most `budget` bytes. A line longer
  // than kLongestLine is passed over: its bytes are scanned for its end and dropped, and a
  // reading that stops inside it says so, so the next goes on from there instead of reading it
  // again. Returns where the next reading goes on: after the last complete line, or inside the
  // long line. A read error ends the reading as if the end had been reached.
  TranscriptPosition read_lines(TranscriptPosition from, const std::function<void(std::string_view line)>& line,
                                uint64_t budget = kReadingBudget);

 private:
  int fd_ = -1;
  uint64_t length_ = 0;
};

// Opens the file only to ask for its bytes from `offset` on to be read ahead (see will_need); a
// file that cannot be opened is passed over.
void read_ahead_transcript(const std::filesystem::path& path, uint64_t offset);

}  // namespace dm::sessions
