/*
 * Decides which URLs the platform services may hand to the system. Shell open needs an exact
 * lowercase http or https prefix; the opener needs a glob match against its patterns. Both first
 * refuse any byte below 0x20 and DEL.
 */
#include "shell/url_scope.h"

namespace dm::shell {
namespace {

bool has_control_characters(std::string_view url) {
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

bool shell_open_allowed(std::string_view url) {
  if (has_control_characters(url)) return false;
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch after a star, the star takes one more text character. For "a*c" against
      // "abc", "b" fails against "c", and t moves to 2, where "c" matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_in_scope(std::string_view url, const std::vector<std::string>& patterns) {
  // An empty URL is refused even when a pattern such as "*" would match it.
  if (url.empty() || has_control_characters(url)) return false;
  for (const auto& pattern : patterns)
    if (glob_match(pattern, url)) return true;
  return false;
}

}  // namespace dm::shell
