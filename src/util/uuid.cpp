#include "util/uuid.h"

#include <pthread.h>
#include <sys/random.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace dm {
namespace {

std::string unparse(const uuid_t id) {
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

// Random bytes from the kernel, drawn a few hundred at a time per thread: a deploy logs two
// rows per skill, and one system call per identifier was a measurable part of it. A process made
// by fork discards what it inherited, so parent and child never hand out the same bytes.
std::atomic<unsigned> g_forks{0};

class RandomPool {
 public:
  bool take(unsigned char* out, size_t n) {
    if (generation_ != g_forks.load(std::memory_order_relaxed)) {
      used_ = sizeof bytes_;
      generation_ = g_forks.load(std::memory_order_relaxed);
    }
    if (sizeof bytes_ - used_ < n && !refill()) return false;
    std::memcpy(out, bytes_ + used_, n);
    std::memset(bytes_ + used_, 0, n);  // handed out once
    used_ += n;
    return true;
  }

 private:
  bool refill() {
    size_t got = 0;
    while (got < sizeof bytes_) {
      const ssize_t n = ::getrandom(bytes_ + got, sizeof bytes_ - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      got += static_cast<size_t>(n);
    }
    used_ = 0;
    return true;
  }

  unsigned char bytes_[512];
  size_t used_ = sizeof bytes_;
  unsigned generation_ = 0;
};

bool take_random(unsigned char* out, size_t n) {
  static const bool registered = [] {
    return ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); }) == 0;
  }();
  if (!registered) return ::getrandom(out, n, 0) == static_cast<ssize_t>(n);
  thread_local RandomPool pool;
  return pool.take(out, n);
}

}  // namespace

std::string uuid_v4() {
  uuid_t id;
  if (!take_random(id, sizeof id)) {
    uuid_generate_random(id);
    return unparse(id);
  }
  id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);
  return unparse(id);
}

std::string uuid_v5_url(std::string_view name) {
  uuid_t ns;
  uuid_parse("6ba7b811-9dad-11d1-80b4-00c04fd430c8", ns);
  uuid_t id;
  uuid_generate_sha1(id, ns, name.data(), name.size());
  return unparse(id);
}

}  // namespace dm
