/*
 * Splits frontmatter off Markdown text and trims Unicode white space; most results are views into
 * the caller's text, which must outlive them. frontmatter_splitn needs exact "---" fence lines,
 * and strip_frontmatter builds on it, while context_body only looks for "\n---" after a leading
 * "---". Trimming decodes one UTF-8 character at a time and stops at the first one that is not
 * white space or not a whole sequence.
 */
#include "util/frontmatter.h"

#include "util/utf8.h"

namespace dm {
namespace {

// Whether the line [begin, end) is exactly "---" (a trailing carriage return is allowed).
bool is_fence(std::string_view text, size_t begin, size_t end) {
  std::string_view line = text.substr(begin, end - begin);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line == "---";
}

}  // namespace

std::vector<std::string_view> frontmatter_splitn(std::string_view text) {
  size_t first_end = text.find('\n');
  if (first_end == std::string_view::npos) first_end = text.size();
  // A lone "---" with no line break after it has no block, so the text comes back whole.
  if (!is_fence(text, 0, first_end) || first_end == text.size()) return {text};

  const size_t block_begin = first_end + 1;
  // Example: "---\na: 1\n---\nbody" scans from 4, passes "a: 1", meets the fence at 9 and yields
  // block "a: 1\n" and rest "\nbody".
  for (size_t line_begin = block_begin; line_begin <= text.size();) {
    size_t line_end = text.find('\n', line_begin);
    if (line_end == std::string_view::npos) line_end = text.size();
    if (is_fence(text, line_begin, line_end)) {
      // The closing fence's "---" ends the block; the rest starts right after those three characters.
      return {text.substr(0, 0), text.substr(block_begin, line_begin - block_begin), text.substr(line_begin + 3)};
    }
    if (line_end == text.size()) break;
    line_begin = line_end + 1;
  }
  return {text};
}

std::string_view context_body(std::string_view text) {
  const std::string_view trimmed = trim_start_unicode(text);
  if (!trimmed.starts_with("---")) return text;
  // This test is looser than the fence test: "---\na\n---x" gives body "x", since "\n---" need not
  // end its line.
  const size_t fence = trimmed.find("\n---", 3);
  if (fence == std::string_view::npos) return text;
  return trimmed.substr(fence + 4);
}

std::string_view trim_start_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t n = utf8_sequence_length(text, begin);
    if (n == 0 || !is_unicode_whitespace(utf8_decode_at(text, begin, n))) break;
    begin += n;
  }
  return text.substr(begin);
}

std::string_view trim_unicode(std::string_view text) {
  text = trim_start_unicode(text);
  const size_t begin = 0;
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const size_t n = utf8_sequence_length(text, start);
    if (n != end - start || !is_unicode_whitespace(utf8_decode_at(text, start, n))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string strip_frontmatter(std::string_view text) {
  const auto pieces = frontmatter_splitn(text);
  if (pieces.size() < 3) return std::string(text);
  return std::string(trim_unicode(pieces[2]));
}

}  // namespace dm
