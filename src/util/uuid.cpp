#include "util/uuid.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <cerrno>

namespace dm {
namespace {

std::string unparse(const uuid_t id) {
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace

std::string uuid_v4() {
  // Sixteen bytes from the kernel with the version and variant bits set: a deploy logs two
  // rows per skill, and the library's generator costs several system calls per identifier.
  uuid_t id;
  size_t got = 0;
  while (got < sizeof id) {
    const ssize_t n = ::getrandom(id + got, sizeof id - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      uuid_generate_random(id);
      return unparse(id);
    }
    got += static_cast<size_t>(n);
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
