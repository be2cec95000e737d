/*
 * Refuses interface values before git sees them. Filter values must be short, free of control
 * characters and must not look like an option. Branch names must also keep to a small ASCII set.
 */
#include "git/filter_checks.h"

#include <fmt/format.h>

#include "util/errors.h"

namespace dm::git {
namespace {

constexpr size_t kMaxValueBytes = 256;

bool has_control_character(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // C0 controls include tab, line feed and carriage return, so "a\tb" is refused.
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_branch_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '/' || c == '@' || c == '_';
}

}  // namespace

void check_filter_value(std::string_view what, std::string_view value) {
  if (value.empty() || value.size() > kMaxValueBytes || value.front() == '-' || has_control_character(value))
    throw CommandError(fmt::format("Rejected unsafe {} filter: {}", what, value));
}

void check_branch_name(std::string_view value) {
  // The limit counts bytes, and a leading "-" would be read by git as an option. Bytes outside
  // is_branch_byte fail too, so "main..dev", "-x" and any accented name are refused while
  // "feature/x-1" passes.
  bool ok = !value.empty() && value.size() <= kMaxValueBytes && value.front() != '-' &&
            value.find("..") == std::string_view::npos;
  for (char c : value) ok = ok && is_branch_byte(c);
  if (!ok) throw CommandError(fmt::format("Rejected unsafe branch name: {}", value));
}

}  // namespace dm::git
