#include "util/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace dm {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

void prepare_heap() {}

#else

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
constexpr int kReserve = 64 << 20;
constexpr int kLargestHeapBlock = 32 << 20;

std::uintptr_t round_down(std::uintptr_t address) { return address & ~(kLargePage - 1); }
std::uintptr_t round_up(std::uintptr_t address) { return round_down(address + kLargePage - 1); }

}  // namespace

void prepare_heap() {
  // Threads' own arenas would live in mappings the large pages below do not cover.
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  ::mallopt(M_TOP_PAD, kReserve);
  // Free memory above the reserve still goes back to the system after a large command.
  ::mallopt(M_TRIM_THRESHOLD, kReserve);
  // One block grows the heap by the reserve; the advice then covers the whole 2 MiB pages in it.
  void* probe = std::malloc(kLargePage);
  if (probe == nullptr) return;
  const std::uintptr_t first = round_up(reinterpret_cast<std::uintptr_t>(probe));
  std::free(probe);
  const std::uintptr_t last = round_down(reinterpret_cast<std::uintptr_t>(::sbrk(0)));
  // Only a heap that grew as asked, just above the probe, is advised.
  if (last > first && last - first <= 2 * static_cast<std::uintptr_t>(kReserve)) {
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
}

#endif

}  // namespace dm
