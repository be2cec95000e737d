#include "util/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace dm {
namespace {

TEST(UniqueFd, ClosesOnceEitherAtScopeEndOrWhenAsked) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int read_end = ends[0];
  {
    UniqueFd held(read_end);
    EXPECT_EQ(held.get(), read_end);
    EXPECT_NE(::fcntl(read_end, F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(read_end, F_GETFD), -1);  // closed by the destructor

  UniqueFd write_end(ends[1]);
  EXPECT_EQ(write_end.close(), 0);
  EXPECT_EQ(write_end.get(), -1);
  EXPECT_EQ(::fcntl(ends[1], F_GETFD), -1);
  // A second close reports the failure instead of closing a number reused by someone else.
  EXPECT_EQ(write_end.close(), EBADF);

  int again[2];
  ASSERT_EQ(::pipe(again), 0);
  UniqueFd swapped(again[0]);
  swapped.reset(again[1]);
  EXPECT_EQ(::fcntl(again[0], F_GETFD), -1);  // the one let go is closed
  EXPECT_EQ(swapped.get(), again[1]);
}

}  // namespace
}  // namespace dm
