// Exchanging two entries of a folder in a loop, as an attack does while the application reads
// or writes below it.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

namespace dm::test {

// Exchanges two entries (a folder and a link beside it) in a loop on a thread of its own, as an
// attack does while a writer runs, and leaves them as they were once it stops.
class SwapLoop {
 public:
  SwapLoop(std::filesystem::path a, std::filesystem::path b)
      : a_(std::move(a)), b_(std::move(b)), thread_([this] { run(); }) {}
  ~SwapLoop() {
    stop_ = true;
    thread_.join();
    if (swaps_ % 2 == 1) ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
  }
  SwapLoop(const SwapLoop&) = delete;
  SwapLoop& operator=(const SwapLoop&) = delete;
  uint64_t swaps() const { return swaps_; }

 private:
  void run() {
    while (!stop_) {
      if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
    }
  }
  std::filesystem::path a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> swaps_{0};
  std::thread thread_;
};

// One race of a table: `real` exchanged in a loop with a link beside it that leads to `target`.
struct SwapCase {
  std::string name;
  std::filesystem::path real;
  std::filesystem::path target;
};

// Runs `round` (which answers what the commands it ran replied) `rounds` times while the case's
// swap loop runs, and answers all the replies; the link is gone again afterwards. Fails the test
// when the loop never swapped, since the race then proved nothing.
template <typename Round>
std::string replies_while_swapped(const SwapCase& swap_case, int rounds, Round&& round) {
  const std::filesystem::path link = swap_case.real.parent_path() / (swap_case.real.filename().string() + "-link");
  std::filesystem::create_symlink(swap_case.target, link);
  std::string replies;
  {
    const SwapLoop swap(swap_case.real, link);
    for (int i = 0; i < rounds; ++i) replies += round();
    EXPECT_GT(swap.swaps(), 0u) << swap_case.name;
  }
  std::filesystem::remove(link);
  return replies;
}

}  // namespace dm::test
