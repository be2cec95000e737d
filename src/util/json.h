// The project's JSON type: member order is kept, so records serialise in their field order.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace dm {

using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
inline std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// An optional value as JSON: null when absent.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace dm
