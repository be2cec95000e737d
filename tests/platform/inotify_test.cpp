#include "platform/inotify.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/test_env.h"

namespace dm::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads until `pred` holds for the collected events, or until two seconds have passed and
// nothing is left to read.
template <class Pred>
InotifyBatch read_until(Inotify& in, Pred pred) {
  InotifyBatch all;
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (!pred(all)) {
    auto b = in.read(50ms);
    // A read hands over a bounded part of what is queued: the wait ends only once nothing is
    // left to read, however long reading a full queue takes.
    const bool drained = b.events.empty() && !b.overflow;
    all.overflow = all.overflow || b.overflow;
    all.events.insert(all.events.end(), b.events.begin(), b.events.end());
    if (drained && std::chrono::steady_clock::now() >= end) break;
  }
  return all;
}

bool has(const InotifyBatch& b, FolderChange change, const fs::path& path) {
  for (const auto& e : b.events)
    if (e.change == change && e.path == path) return true;
  return false;
}

TEST(Inotify, ReportsFullPathsOfTheFolderEntriesOnly) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "sub");
  Inotify in;
  ASSERT_FALSE(in.add_folder(dir.path()));
  EXPECT_EQ(in.add_folder(dir.path() / "missing"), std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(in.folder_count(), 1u);

  std::ofstream(dir.path() / "a.md") << "one";
  std::ofstream(dir.path() / "sub" / "deep.md") << "not watched";
  std::ofstream(dir.path() / ".b.tmp") << "two";
  fs::rename(dir.path() / ".b.tmp", dir.path() / "b.md");
  fs::remove(dir.path() / "a.md");
  auto b =
      read_until(in, [&](const InotifyBatch& got) { return has(got, FolderChange::Removed, dir.path() / "a.md"); });
  EXPECT_TRUE(has(b, FolderChange::Created, dir.path() / "a.md"));
  EXPECT_TRUE(has(b, FolderChange::Written, dir.path() / "a.md"));
  EXPECT_TRUE(has(b, FolderChange::Removed, dir.path() / ".b.tmp"));
  EXPECT_TRUE(has(b, FolderChange::MovedIn, dir.path() / "b.md"));
  for (const auto& e : b.events) EXPECT_EQ(e.path.parent_path(), dir.path()) << e.path;

  // Nothing pending: the read times out empty.
  auto idle = in.read(20ms);
  EXPECT_TRUE(idle.events.empty());
  EXPECT_FALSE(idle.woken);
}

TEST(Inotify, AFolderRemovedWhileWatchedEndsItsWatch) {
  test::TempDir dir;
  const auto folder = dir.path() / "rules";
  fs::create_directories(folder);
  Inotify in;
  ASSERT_FALSE(in.add_folder(folder));
  fs::remove_all(folder);
  auto b = read_until(in, [&](const InotifyBatch& got) { return has(got, FolderChange::FolderGone, folder); });
  EXPECT_TRUE(has(b, FolderChange::FolderGone, folder));
  read_until(in, [&](const InotifyBatch&) { return in.folder_count() == 0; });
  EXPECT_EQ(in.folder_count(), 0u);
}

TEST(Inotify, AWakeEndsAReadThatWaitsForever) {
  Inotify in;
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    in.wake();
  });
  auto b = in.read(std::nullopt);
  waker.join();
  EXPECT_TRUE(b.woken);
  EXPECT_TRUE(in.read(std::nullopt).woken);  // and every read after it
}

TEST(Inotify, AFullKernelQueueIsReportedAsOverflow) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  size_t limit = 16384;
  limit_file >> limit;
  if (limit > 100000) GTEST_SKIP() << "queue limit too large to fill here: " << limit;
  test::TempDir dir;
  Inotify in;
  ASSERT_FALSE(in.add_folder(dir.path()));
  // Each create-and-close queues two events; nothing is read meanwhile.
  for (size_t i = 0; i < limit / 2 + 100; ++i) std::ofstream(dir.path() / std::to_string(i)) << "";
  auto b = read_until(in, [](const InotifyBatch& got) { return got.overflow; });
  EXPECT_TRUE(b.overflow);
}

}  // namespace
}  // namespace dm::platform
