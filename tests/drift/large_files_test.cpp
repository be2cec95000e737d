// A tracked file larger than a file read whole may hold is never read: it is judged by its size
// and modification time, and a file that crosses the limit either way is a change.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "drift/drift_fixture.h"
#include "projects/inventory.h"
#include "util/files.h"
#include "util/sha256.h"

namespace dm {
namespace {

namespace fs = std::filesystem;

// Makes `path` a sparse file of `size` bytes, modified at `mtime_sec` seconds past the epoch.
void size_file(const fs::path& path, uint64_t size, time_t mtime_sec = 1700000000) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  const struct timespec times[2] = {{mtime_sec, 0}, {mtime_sec, 5}};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

// Bytes this process has read so far, all threads together.
uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

class LargeTrackedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = fs::canonical(temp_.path());
    file_ = project_ / "big.md";
  }
  projects::FileSnapshot snapshot() {
    const auto folder = ProjectFolder::open_resolved(project_, false);
    auto snap = projects::file_snapshot(folder, "big.md");
    EXPECT_TRUE(snap.has_value());
    return snap.value_or(projects::FileSnapshot{});
  }

  test::TempDir temp_;
  fs::path project_;
  fs::path file_;
};

TEST_F(LargeTrackedFiles, AFileOverTheLimitIsJudgedBySizeAndModificationTime) {
  const std::string too_large = fmt::format("too-large:{}:1700000000.000000005", kMaxWholeFileBytes + 1);

  size_file(file_, kMaxWholeFileBytes);
  const projects::FileSnapshot at_limit = snapshot();
  EXPECT_EQ(at_limit.hash, sha256_hex(std::string(kMaxWholeFileBytes, '\0'))) << "a file at the limit is hashed";
  EXPECT_EQ(at_limit.size, kMaxWholeFileBytes);

  size_file(file_, kMaxWholeFileBytes + 1);
  const projects::FileSnapshot over = snapshot();
  EXPECT_EQ(over.hash, too_large);
  EXPECT_EQ(over.size, kMaxWholeFileBytes + 1);
  EXPECT_TRUE(over.too_large);
  EXPECT_FALSE(over.text.has_value());

  // Bytes changed with size and time kept are not seen: nothing of the file is read.
  {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "x", 1, 4096), 1);
    ::close(fd);
    size_file(file_, kMaxWholeFileBytes + 1);
  }
  EXPECT_EQ(snapshot().hash, too_large);

  size_file(file_, kMaxWholeFileBytes + 1, 1700000001);
  EXPECT_NE(snapshot().hash, too_large) << "a new modification time is a change";

  size_file(file_, kMaxWholeFileBytes);
  std::string bytes(kMaxWholeFileBytes, '\0');
  bytes[4096] = 'x';
  EXPECT_EQ(snapshot().hash, sha256_hex(bytes)) << "back at the limit, the file is hashed again";
}

TEST_F(LargeTrackedFiles, AFourGigabyteFileIsNotRead) {
  constexpr uint64_t kFourGiB = uint64_t{4} << 30;
  size_file(file_, kFourGiB);
  const uint64_t before = bytes_read_by_process();
  const projects::FileSnapshot snap = snapshot();
  const uint64_t read = bytes_read_by_process() - before;
  EXPECT_TRUE(snap.too_large);
  EXPECT_EQ(snap.size, kFourGiB);
  EXPECT_LT(read, kMaxWholeFileBytes) << "the snapshot read " << read << " bytes";
}

class LargeTrackedFileDrift : public test::DriftFixture {};

// A refresh finds no change in a large file that kept its size and time, and a change in one that
// crossed the limit, either way.
TEST_F(LargeTrackedFileDrift, CrossingTheLimitEitherWayIsAChange) {
  ok("stop_drift_watcher");
  const fs::path big = web_ / "big.md";
  size_file(big, kMaxWholeFileBytes + 1);
  track({big});
  EXPECT_EQ(item("big.md")["size_bytes"], kMaxWholeFileBytes + 1);
  EXPECT_EQ(item("big.md")["content_too_large"], true);
  ok("refresh_drift_for_project", {{"projectId", project_id_}});
  EXPECT_EQ(events(), Json::array());

  for (const uint64_t size : {kMaxWholeFileBytes, kMaxWholeFileBytes + 1}) {
    SCOPED_TRACE(size);
    size_file(big, size);
    ok("refresh_drift_for_project", {{"projectId", project_id_}});
    const Json event = event_for(events(), "big.md");
    ASSERT_FALSE(event.is_null()) << "crossing the limit went unseen";
    EXPECT_EQ(event["kind"], "modified");
    ok("mark_drift_resolved", {{"eventId", event["id"]}, {"resolution", "take_from_disk"}});
  }
}

}  // namespace
}  // namespace dm
