// Small text helpers shared across the core: ASCII case folding and white-space trimming.
// (Unicode lower-casing and white space live with ICU in the code that needs them.)
#pragma once
#include <string>
#include <string_view>

namespace dm {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with A-Z folded to a-z; every other byte as it is.
std::string ascii_lower(std::string_view text);

// `text` without leading and trailing spaces, tabs, carriage returns and line feeds.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace dm
