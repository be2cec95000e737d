// Record identifiers: random (v4) and name-based (v5) UUIDs in lower-case hyphenated form.
#pragma once
#include <string>
#include <string_view>

namespace dm {

std::string uuid_v4();

// Name-based UUID (SHA-1) of `name` in the URL namespace 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
std::string uuid_v5_url(std::string_view name);

}  // namespace dm
