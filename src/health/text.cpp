/*
 * Small text helpers for the health code. They count non-blank code points, split lines and make
 * slugs, and they test commit subjects against the Conventional Commits prefix with a hand-written
 * right-to-left scope search.
 */
#include "health/text.h"

#include <array>

#include "util/path_guard.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace dm::health {

std::string lower_unicode(std::string_view text) { return unicode_to_lower(lossy_utf8(text)); }

size_t count_non_whitespace(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t len = utf8_sequence_length(text, pos);
    // A length of 0 marks an invalid sequence. It counts as one character and moves on one byte,
    // so the loop always advances. Example: "a b\xff" gives 3.
    if (len == 0) {
      ++count;
      ++pos;
      continue;
    }
    if (!is_unicode_whitespace(utf8_decode_at(text, pos, len))) ++count;
    pos += len;
  }
  return count;
}

// Example: "a\r\n\nb" gives "a", "" and "b". "\n" gives one empty line, and "" gives none.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (last) break;
    start = end + 1;
  }
  return lines;
}

// Example: "Hello, World!" gives "hello-world". The comma becomes "-", the space is dropped as a
// repeat, and the trailing "-" from "!" is trimmed. Each non-ASCII byte also becomes "-".
std::string slugify(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') {
      out.push_back(static_cast<char>(u - 'A' + 'a'));
    } else if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
      out.push_back(c);
    } else if (out.empty() || out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.front() == '-') out.erase(out.begin());
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

namespace {

constexpr std::array<std::string_view, 10> kTypes = {"feat", "fix",   "chore", "docs", "refactor",
                                                     "test", "style", "perf",  "ci",   "build"};

// After the type word: an optional "(scope)" of at least one character, an optional "!"
// when allowed, then ":". The scope's ".+" may itself hold ")" and ":", so any ")" that is
// followed by the ending will do; one pass from the right finds the last such ")".
bool rest_matches(std::string_view rest, bool allow_bang) {
  auto ends_here = [&](std::string_view tail) {
    if (!tail.empty() && tail.front() == ':') return true;
    return allow_bang && tail.size() >= 2 && tail[0] == '!' && tail[1] == ':';
  };
  if (ends_here(rest)) return true;
  if (rest.empty() || rest.front() != '(') return false;
  // ".+" does not cross a line break.
  const size_t limit = std::min(rest.size(), rest.find('\n'));
  // The search starts at 2 so that the scope holds at least one character. "():" fails, while
  // "(a)b):" matches at the second ")".
  for (size_t k = 2; k < limit; ++k) {
    if (rest[k] == ')' && ends_here(rest.substr(k + 1, limit - k - 1))) return true;
  }
  return false;
}

bool matches(std::string_view line, bool with_merge) {
  for (std::string_view type : kTypes) {
    // The type words are compared case-sensitively, so "Feat:" fails. Every type is tried, so
    // "feature:" fails on "feat" and then on all the rest.
    if (line.starts_with(type) && rest_matches(line.substr(type.size()), with_merge)) return true;
  }
  return with_merge && line.starts_with("merge") && rest_matches(line.substr(5), true);
}

}  // namespace

bool is_conventional_subject(std::string_view line) { return matches(line, false); }

bool is_conventional_subject_or_merge(std::string_view line) { return matches(line, true); }

std::optional<std::string> folder_name(const std::filesystem::path& folder) {
  std::filesystem::path p = folder;
  std::optional<std::string> last;
  // Empty, "." and root components are skipped, so a trailing separator does not hide the name.
  // Example: "/home/u/proj/" gives "proj", while "/" and "." give none.
  for (const auto& part : p) {
    const std::string s = part.native();
    if (s.empty() || s == "." || s == "/") continue;
    last = s;
  }
  if (!last || *last == "..") return std::nullopt;
  return display_path(std::filesystem::path(*last));
}

}  // namespace dm::health
