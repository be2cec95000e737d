// Boilerplate placeholders: "{{NAME}}", with optional white space inside the braces around a
// name that starts with an upper-case ASCII letter and goes on with upper-case letters, digits
// and "_" ({{ NAME }} is the same placeholder). A hand-written matcher: one left-to-right pass,
// linear in the text, finding the same matches as the leftmost-first reading of the pattern
// \{\{\s*([A-Z][A-Z0-9_]*)\s*\}\} (\s being Unicode white space).
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dm::lift {

struct PlaceholderMatch {
  std::size_t begin = 0;  // offset of the first "{"
  std::size_t end = 0;    // offset just past the last "}"
  std::string_view name;
};

// Calls `visit` for every match, left to right, never overlapping.
void for_each_placeholder(std::string_view text, const std::function<void(const PlaceholderMatch&)>& visit);

// Whether the text holds at least one placeholder.
bool has_placeholder(std::string_view text);

// `text` with every placeholder whose name is in `values` replaced by its value, in one pass:
// a value is inserted as it is and never scanned again; a placeholder without a value stays
// exactly as written. Returns false (and leaves `out` alone) when nothing was replaced.
bool substitute_placeholders(std::string_view text, const std::unordered_map<std::string, std::string>& values,
                             std::string& out);

}  // namespace dm::lift
