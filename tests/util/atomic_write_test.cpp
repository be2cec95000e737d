#include "util/atomic_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "support/test_env.h"
#include "util/files.h"
#include "util/io_faults.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string read_file(const fs::path& p) { return read_regular_file(p); }

void write_plain(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Every entry of a folder, by name, sorted.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A version whose completeness can be checked from its text alone: header, a body of one
// repeated letter of a known length, and a trailer naming the same number.
std::string make_version(uint64_t n, size_t body = 64 * 1024) {
  return fmt::format("v{}:{}:end{}", n, std::string(body, static_cast<char>('a' + n % 26)), n);
}

// The version number when `text` is one whole version, none when it is torn.
std::optional<uint64_t> complete_version(const std::string& text, size_t body = 64 * 1024) {
  if (text.size() < 2 || text[0] != 'v') return std::nullopt;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  uint64_t n = 0;
  try {
    n = std::stoull(text.substr(1, colon - 1));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (text != make_version(n, body)) return std::nullopt;
  return n;
}

TEST(AtomicWrite, WritesThroughMissingFoldersAndLeavesOnlyTheTarget) {
  TempDir tmp;
  const fs::path target = tmp.path() / "a" / "b" / "SKILL.md";
  atomic_write(target, "first");
  EXPECT_EQ(read_file(target), "first");
  atomic_write(target, "second, longer than the first");
  EXPECT_EQ(read_file(target), "second, longer than the first");
  atomic_write(target, "");
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"SKILL.md"});
}

TEST(AtomicWrite, TemporaryNameIsNewForEachWriter) {
  struct Case {
    fs::path target;
    std::string stem;
  } cases[] = {{"/p/CLAUDE.md", "CLAUDE.md"}, {"/p/dir/", "dir"}, {"/p/..", "out"}, {"rel.txt", "rel.txt"}};
  for (const auto& c : cases) {
    const std::string a = atomic_temp_name(c.target), b = atomic_temp_name(c.target);
    EXPECT_NE(a, b);
    for (const std::string& name : {a, b}) {
      SCOPED_TRACE(name);
      ASSERT_EQ(name.size(), 1 + c.stem.size() + 1 + 16 + std::string_view(".vellomar-tmp").size());
      EXPECT_TRUE(name.starts_with("." + c.stem + "."));
      EXPECT_TRUE(name.ends_with(".vellomar-tmp"));
    }
  }
}

// Sets a file's (or link's) modification time `hours` into the past.
void age(const fs::path& p, int hours) {
  const timespec when{::time(nullptr) - hours * 3600, 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(AtomicWrite, ReplacesALinkAtTheTargetWithoutWritingThroughIt) {
  TempDir tmp;
  const fs::path outside = tmp.path() / "outside.txt";
  write_plain(outside, "keep me");
  fs::create_directories(tmp.path() / "proj");
  const fs::path target = tmp.path() / "proj" / "AGENTS.md";
  fs::create_symlink(outside, target);

  atomic_write(target, "new text");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read_file(target), "new text");
  EXPECT_EQ(read_file(outside), "keep me");
}

// A write into a folder sweeps the temporaries every writer leaves there when it dies (a killed
// deploy, copy or save), whichever file they were for, once they are a day old. Today's names
// are the writers' own; the looser names of earlier versions count only beside their file.
TEST(AtomicWrite, StaleTemporariesOfEveryWriterAreRemovedNeverFollowed) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "proj";
  fs::create_directories(dir);
  const fs::path target = dir / "rules.md";
  const fs::path outside = tmp.path() / "victim.txt";
  write_plain(outside, "untouched");
  for (const char* beside : {"AGENTS.md", "notes.md"}) write_plain(dir / beside, "kept");
  auto file = [&](const fs::path& p) { write_plain(p, "half"); };

  struct Case {
    const char* what;
    std::string name;
    std::function<void(const fs::path&)> plant;
    int hours_old;
    bool removed;
  } cases[] = {
      {"day-old link to a file", ".rules.md.0123456789abcdef.vellomar-tmp",
       [&](const fs::path& p) { fs::create_symlink(outside, p); }, 25, true},
      {"day-old link to a missing file", ".rules.md.fedcba9876543210.vellomar-tmp",
       [&](const fs::path& p) { fs::create_symlink(tmp.path() / "would-be-created", p); }, 30, true},
      {"another file's temporary", ".rules.mdx.00000000000000bb.vellomar-tmp", file, 48, true},
      {"a pid and a count, whether or not its file is there", ".gone.md.4242-17.vellomar-tmp", file, 48, true},
      {"an earlier version's temporary beside its file", ".AGENTS.md.vellomar-tmp", file, 48, true},
      {"an earlier version's copy beside its file", ".notes.md.4242.vellomar-copy", file, 48, true},
      // Another writer may still be using a recent one.
      {"an hour old", ".rules.md.00000000000000aa.vellomar-tmp", file, 1, false},
      {"just under a day old", ".AGENTS.md.00000000000000dd.vellomar-tmp", file, 23, false},
      {"just under a day old, of an earlier version", ".AGENTS.md.4242-18.vellomar-tmp", file, 23, false},
      // A user's own files that look like the looser names of earlier versions.
      {"a user's file with no file of its name beside", ".notes.vellomar-tmp", file, 48, false},
      {"a user's copy with no file of its name beside", ".draft.md.4242.vellomar-copy", file, 48, false},
      {"a copy whose tag is no pid", ".notes.md.x42.vellomar-copy", file, 48, false},
      {"upper-case digits are not the writers'", ".rules.md.0123456789ABCDEF.vellomar-tmp", file, 48, false},
      {"not our naming", ".rules.md.0000000000000zzz.vellomar-tmp.bak", file, 48, false},
      {"a folder is never ours", ".rules.md.00000000000000cc.vellomar-tmp",
       [&](const fs::path& p) { fs::create_directories(p / "inside"); }, 48, false},
  };
  for (const auto& c : cases) {
    c.plant(dir / c.name);
    age(dir / c.name, c.hours_old);
  }
  forget_stale_temporary_scans();
  atomic_write(target, "written");
  EXPECT_EQ(read_file(target), "written");
  EXPECT_EQ(read_file(outside), "untouched");
  EXPECT_FALSE(fs::exists(tmp.path() / "would-be-created"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed);
  }
  EXPECT_EQ(read_file(dir / "AGENTS.md"), "kept");
}

TEST(AtomicWrite, FailuresLeaveNoTemporaryAndKeepWhatWasThere) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "proj";
  fs::create_directories(dir / "occupied" / "child");
  write_plain(dir / "file.txt", "a file");
  write_plain(dir / "kept.md", "old");

  struct Case {
    fs::path target;
    std::string text;  // what() of the failure
  } cases[] = {
      // The rename cannot replace a folder with a file.
      {dir / "occupied", "Is a directory (os error 21)"},
      // A file where a parent folder should be.
      {dir / "file.txt" / "inner.md", "Not a directory (os error 20)"},
      {"/", "path has no parent"},
      {fs::path(std::string("/tmp/a\0b", 8)), "path contains a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    try {
      atomic_write(c.target, "new");
      ADD_FAILURE() << "write succeeded";
    } catch (const AtomicWriteError& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"file.txt", "kept.md", "occupied"}));
  EXPECT_EQ(read_file(dir / "kept.md"), "old");
  EXPECT_EQ(read_file(dir / "file.txt"), "a file");
  EXPECT_TRUE(fs::exists(dir / "occupied" / "child"));
}

TEST(AtomicWrite, ModeIsExactWhenGivenAndFollowsTheUmaskOtherwise) {
  TempDir tmp;
  const mode_t old_mask = ::umask(022);
  const fs::path secret = tmp.path() / "config.json";
  const fs::path plain = tmp.path() / "plain.md";
  write_plain(secret, "{}");
  ::chmod(secret.c_str(), 0644);
  atomic_write(secret, "{\"a\":1}", 0600);
  atomic_write(plain, "text");
  ::umask(old_mask);

  struct stat st {};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(plain.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Threads writing one target at once: with a shared temporary name and no serialisation, one
// writer's clean-up would delete or rename another's half-written file.
TEST(AtomicWrite, ConcurrentWritersAndReadersNeverMeetATornFile) {
  TempDir tmp;
  const fs::path target = tmp.path() / "shared.md";
  atomic_write(target, make_version(0));

  constexpr int kWriters = 4, kWrites = 25;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      try {
        if (!complete_version(read_file(target))) ++torn;
        ++reads;
      } catch (const std::exception&) {
        ++failures;  // the target must always exist
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 1; i <= kWrites; ++i) {
        try {
          atomic_write(target, make_version(static_cast<uint64_t>(w * 1000 + i)));
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, 0);
  EXPECT_TRUE(complete_version(read_file(target)));
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"shared.md"});
}

// A writer killed outright at any moment leaves the last whole version in place; a write a
// day later clears whatever temporary file it left.
TEST(AtomicWrite, WriterKilledMidLoopLeavesOneCompleteVersion) {
  TempDir tmp;
  const fs::path target = tmp.path() / "deploy" / "CLAUDE.md";
  constexpr size_t kBody = 1 << 20;

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Each round's versions count on from above the last round's, so "seen" is this round's.
    const uint64_t first = static_cast<uint64_t>(round + 1) * 1'000'000;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (uint64_t n = first;; ++n) {
        try {
          atomic_write(target, make_version(n, kBody));
        } catch (...) {
          ::_exit(3);
        }
      }
    }
    struct Reaper {
      pid_t pid;
      ~Reaper() {
        if (pid <= 0) return;  // already reaped (never kill(-1, ...))
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    } reaper{child};

    // Wait for some versions to land (reading concurrently, which must never see a torn
    // file either), then kill at a moment that varies from round to round.
    uint64_t seen = 0;
    for (int i = 0; i < 4000 && seen < first + 3 + static_cast<uint64_t>(round); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::string text;
      try {
        text = read_file(target);
      } catch (const std::exception&) {
        continue;  // not written yet
      }
      const auto v = complete_version(text, kBody);
      ASSERT_TRUE(v) << "torn read of " << text.size() << " bytes";
      seen = *v;
    }
    ASSERT_GE(seen, first + 3 + static_cast<uint64_t>(round)) << "the writer made no progress";
    std::this_thread::sleep_for(std::chrono::microseconds(700 * round + 300));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    reaper.pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << status;

    const auto final_version = complete_version(read_file(target), kBody);
    ASSERT_TRUE(final_version);
    EXPECT_GE(*final_version, seen);
  }

  for (const auto& e : fs::directory_iterator(target.parent_path()))
    if (e.path() != target) age(e.path(), 25);
  forget_stale_temporary_scans();
  atomic_write(target, make_version(999, kBody));
  EXPECT_EQ(complete_version(read_file(target), kBody), 999u);
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"CLAUDE.md"});
}

struct FaultCase {
  IoFault fault;
  const char* text;
};
constexpr FaultCase kFaults[] = {
    {IoFault::no_space, "No space left on device (os error 28)"},
    {IoFault::io_error, "Input/output error (os error 5)"},
    {IoFault::short_write, "No space left on device (os error 28)"},
};

TEST(AtomicWriteFaults, AFailedWriteReportsItAndKeepsTheOldFileWhole) {
  for (const auto& c : kFaults) {
    SCOPED_TRACE(c.text);
    TempDir tmp;
    const fs::path target = tmp.path() / "CLAUDE.md";
    atomic_write(target, make_version(1));
    try {
      IoFaultScope fault(c.fault);
      atomic_write(target, make_version(2));
      ADD_FAILURE() << "the write succeeded";
    } catch (const AtomicWriteError& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    EXPECT_EQ(complete_version(read_file(target)), 1u);
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"CLAUDE.md"});
    atomic_write(target, make_version(3));  // cleared: writes go through again
    EXPECT_EQ(complete_version(read_file(target)), 3u);
  }
}

TEST(AtomicWriteFaults, ABatchKeepsEachFailedFileOldAndTheOthersNew) {
  for (const auto& c : kFaults) {
    SCOPED_TRACE(c.text);
    TempDir tmp;
    const fs::path a = tmp.path() / "a" / "AGENTS.md", b = tmp.path() / "b" / "GEMINI.md";
    atomic_write(a, make_version(1));
    atomic_write(b, make_version(1));
    const std::string two = make_version(2);
    std::vector<BatchedWrite> files{{a, two, std::nullopt, std::nullopt}, {b, two, std::nullopt, std::nullopt}};
    {
      IoFaultScope fault(c.fault, 1);  // the first file's one write goes through
      atomic_write_batch(files);
    }
    EXPECT_FALSE(files[0].error);
    ASSERT_TRUE(files[1].error);
    EXPECT_EQ(std::string(files[1].error->what()), c.text);
    EXPECT_EQ(complete_version(read_file(a)), 2u);
    EXPECT_EQ(complete_version(read_file(b)), 1u);
    EXPECT_EQ(entries(a.parent_path()), std::vector<std::string>{"AGENTS.md"});
    EXPECT_EQ(entries(b.parent_path()), std::vector<std::string>{"GEMINI.md"});
  }
}

}  // namespace
}  // namespace dm
