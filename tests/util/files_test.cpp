// Whole-file reads are bounded: a file above the limit (a sparse gigabyte costs a stranger's
// repository nothing) fails with a text that says so, and never costs more than the limit.
#include "util/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/test_env.h"
#include "util/project_files.h"
#include "util/unique_fd.h"

namespace dm {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTooLarge = "larger than the 16 MiB a file read whole may hold";

TEST(WholeFileReads, TheLimitIsWordedInItsUnit) {
  const std::pair<uint64_t, std::string> cases[] = {
      {kMaxWholeFileBytes, kTooLarge},
      {256 * 1024, "larger than the 256 KiB a file read whole may hold"},
      {10, "larger than the 10 bytes a file read whole may hold"},
      {1536 * 1024, "larger than the 1536 KiB a file read whole may hold"},
  };
  for (const auto& [limit, text] : cases) EXPECT_EQ(too_large_to_read_whole_text(limit), text) << limit;
}

// A gigabyte of holes is refused by every path reader without being read in.
TEST(WholeFileReads, AHugeFileFailsSayingSoWithoutBeingRead) {
  test::TempDir temp;
  const fs::path huge = temp.path() / "CLAUDE.md";
  test::make_sparse_file(huge, uint64_t{1} << 30);

  const test::PeakMemoryGrowth memory;
  const FileRead read = try_read_regular_file(huge);
  EXPECT_EQ(read.error, EFBIG);
  EXPECT_EQ(read.error_text, kTooLarge);
  EXPECT_FALSE(read.bytes);
  try {
    read_regular_file(huge);
    ADD_FAILURE() << "read a file above the limit";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EFBIG);
    EXPECT_STREQ(e.what(), kTooLarge);
  }
  EXPECT_EQ(ProjectFolder::open_resolved(temp.path(), false).try_read("CLAUDE.md").error, EFBIG);
  EXPECT_LT(memory.bytes(), uint64_t{32} << 20) << (memory.bytes() >> 20) << " MiB";

  // Exactly the limit is read; one byte more is not.
  test::make_sparse_file(huge, kMaxWholeFileBytes);
  const FileRead at_limit = try_read_regular_file(huge);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error_text;
  EXPECT_EQ(at_limit.bytes->size(), kMaxWholeFileBytes);
  EXPECT_EQ(at_limit.size, kMaxWholeFileBytes);
  test::make_sparse_file(huge, kMaxWholeFileBytes + 1);
  EXPECT_EQ(try_read_regular_file(huge).error_text, kTooLarge);
}

// The open-file reader counts what it reads, not what the file states: from the current offset,
// and for a file that states no size (/proc) or is no regular file at all (a pipe).
TEST(WholeFileReads, TheOpenFileReaderTrustsOnlyWhatItReads) {
  test::TempDir temp;
  const fs::path ten = temp.path() / "ten";
  std::ofstream(ten) << "0123456789";
  struct Case {
    const char* what;
    off_t offset;
    uint64_t max;
    std::optional<std::string> bytes;
  };
  for (const Case& c : {Case{"whole", 0, 10, "0123456789"}, Case{"one over", 0, 9, std::nullopt},
                        Case{"from an offset", 4, 6, "456789"}, Case{"offset, one over", 4, 5, std::nullopt},
                        Case{"empty limit", 10, 0, ""}}) {
    SCOPED_TRACE(c.what);
    const UniqueFd fd(::open(ten.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::lseek(fd.get(), c.offset, SEEK_SET), c.offset);
    const FileRead read = read_open_file_whole(fd.get(), c.max);
    EXPECT_EQ(read.bytes, c.bytes);
    if (!c.bytes) {
      EXPECT_EQ(read.error, EFBIG);
      EXPECT_EQ(read.error_text, too_large_to_read_whole_text(c.max));
    }
  }

  // /proc/self/status states 0 bytes and holds about a kilobyte.
  const UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(read_open_file_whole(status.get(), 64).error, EFBIG);
  const UniqueFd again(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  const FileRead whole = read_open_file_whole(again.get());
  ASSERT_TRUE(whole.ok());
  EXPECT_NE(whole.bytes->find("VmRSS"), std::string::npos);

  // A pipe whose writer would go on for ever: the read stops one byte past the limit.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const UniqueFd reader(ends[0]), writer(ends[1]);
  ASSERT_EQ(::write(writer.get(), "abcdefgh", 8), 8);
  EXPECT_EQ(read_open_file_whole(reader.get(), 4).error, EFBIG);
  char rest[8];
  EXPECT_EQ(::read(reader.get(), rest, sizeof rest), 3);  // five taken in, three left
}

}  // namespace
}  // namespace dm
