#include "util/uuid.h"

#include <uuid/uuid.h>

namespace dm {
namespace {

std::string unparse(const uuid_t id) {
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace

std::string uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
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
