#include <gtest/gtest.h>

#include "app/guarded_paths.h"
#include "support/test_env.h"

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
      "resolve_guarded_path must be called without the database lock held");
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

}  // namespace
}  // namespace dm
