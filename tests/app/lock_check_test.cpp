#include <gtest/gtest.h>

#include <functional>

#include "app/guarded_paths.h"
#include "support/test_env.h"
#include "util/atomic_write.h"
#include "util/files.h"
#include "util/lock_mark.h"
#include "util/process.h"

namespace dm {
namespace {

using LockCheck = test::AppFixture;

TEST_F(LockCheck, WorkDocumentedAsWithoutTheLockStopsWhenCalledWithIt) {
#ifndef DUNMARROW_LOCK_CHECKS
  GTEST_SKIP() << "lock checks are compiled into debug and sanitizer builds only";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto db = state().lock_db();
        resolve_guarded_path(state(), host_, home().string());
      },
      "resolving the guard's roots must be called without the database lock held");
  EXPECT_DEATH(
      {
        auto db = state().lock_db();
        auto again = state().lock_db();
      },
      "Locked::lock \\(the lock is not re-entrant\\) must be called without");
  // Without the lock the same call goes through.
  std::filesystem::create_directories(home() / ".claude");
  EXPECT_NO_THROW(resolve_guarded_path(state(), host_, (home() / ".claude").string()));
  EXPECT_FALSE(state().db->held_by_this_thread());
  {
    auto db = state().lock_db();
    EXPECT_TRUE(state().db->held_by_this_thread());
  }
#endif
}

// The I/O functions below the app layer know nothing of AppState: they check the mark the
// database lock's guard leaves on its thread.
TEST_F(LockCheck, FileAndProcessWorkStopsOnAThreadHoldingTheDatabaseLock) {
#ifndef DUNMARROW_LOCK_CHECKS
  GTEST_SKIP() << "lock checks are compiled into debug and sanitizer builds only";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto file = home() / "note.txt";
  atomic_write(file, "text");
  struct Case {
    const char* name;
    std::function<void()> io;
  };
  const Case cases[] = {
      {"reading a regular file", [&] { (void)read_regular_file(file); }},
      {"atomic_write", [&] { atomic_write(file, "other"); }},
      {"run_process", [] { (void)run_process({"true"}, ProcessOptions{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          auto db = state().lock_db();
          c.io();
        },
        std::string(c.name) + " must be called without the database lock held");
    // Released, the thread is clear again; the named exception lets the same work through
    // (a check that fired would end this test's process).
    c.io();
    auto db = state().lock_db();
    EXPECT_TRUE(thread_holds_db_lock());
    const IoUnderLock allowed("a test of the exception scope");
    c.io();
  }
  EXPECT_FALSE(thread_holds_db_lock());
  EXPECT_EQ(read_regular_file(file), "other");
#endif
}

}  // namespace
}  // namespace dm
