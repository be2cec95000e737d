// Reading JSON text that comes from outside the process (call arguments, bridge messages, files
// a user or another program may have written): every failure of the reader is an answer, never
// an exception that ends the process, and nesting is bounded, since a value nested tens of
// thousands deep would overflow the stack of whatever later copies or writes it recursively.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace dm {

inline constexpr std::size_t kMaxJsonNesting = 256;

// What a text nesting deeper than kMaxJsonNesting is refused with.
std::string json_nesting_text();

// Whether arrays and objects in the text nest deeper than `limit` (brackets inside strings do
// not count). The text need not be valid JSON.
bool json_nests_deeper_than(std::string_view text, std::size_t limit);

// The value the text holds; none when it cannot be read, with the reason in `error`: the
// reader's message (a syntax error, a number out of range, ...) without its exception tag, or
// that it nests deeper than kMaxJsonNesting.
std::optional<Json> parse_json_text(std::string_view text, std::string& error);

}  // namespace dm
