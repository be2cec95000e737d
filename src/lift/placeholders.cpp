/*
 * Finds {{NAME}} placeholders in one forward scan: memchr jumps to each '{', match_at checks the
 * rest of the pattern, and for_each_placeholder passes each match on and resumes past its end.
 * has_placeholder repeats the scan but stops at the first match; substitute_placeholders rebuilds
 * the text from the matches.
 */
#include "lift/placeholders.h"

#include <cstring>

#include "util/utf8.h"

namespace dm::lift {
namespace {

bool is_name_start(char c) { return c >= 'A' && c <= 'Z'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '_'; }

// Offset just past the run of white space that starts at `pos`.
std::size_t skip_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    // ASCII white space is space plus tab through carriage return (0x09 to 0x0D); any other ASCII
    // byte ends the run.
    if (c < 0x80) {
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        ++pos;
        continue;
      }
      return pos;
    }
    const std::size_t len = utf8_sequence_length(text, pos);
    // A UTF-8 sequence that fails to decode (length 0) or is not white space ends the run where it
    // starts.
    if (len == 0 || !is_unicode_whitespace(utf8_decode_at(text, pos, len))) return pos;
    pos += len;
  }
  return pos;
}

// The match that starts with the "{{" at `pos`, if the rest of the pattern follows.
bool match_at(std::string_view text, std::size_t pos, PlaceholderMatch& m) {
  std::size_t j = skip_space(text, pos + 2);
  if (j >= text.size() || !is_name_start(text[j])) return false;
  const std::size_t name_begin = j;
  while (j < text.size() && is_name_char(text[j])) ++j;
  const std::size_t name_end = j;
  j = skip_space(text, j);
  // E.g. "{{ NAME }}" at offset 0: the name spans 3 to 7, white space ends at 8, the braces sit at
  // 8 and 9, so end is 10.
  if (j + 1 >= text.size() || text[j] != '}' || text[j + 1] != '}') return false;
  m = {pos, j + 2, text.substr(name_begin, name_end - name_begin)};
  return true;
}

}  // namespace

void for_each_placeholder(std::string_view text, const std::function<void(const PlaceholderMatch&)>& visit) {
  std::size_t pos = 0;
  while (pos + 1 < text.size()) {
    // The last byte is not searched: a '{' there has no room for a second one.
    const void* hit = std::memchr(text.data() + pos, '{', text.size() - pos - 1);
    if (!hit) return;
    pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    PlaceholderMatch m;
    if (text[pos + 1] == '{' && match_at(text, pos, m)) {
      visit(m);
      pos = m.end;
    } else {
      // A failed try skips one byte only, so in "{{{NAME}}" the try at 0 fails on the third '{'
      // and the match is found at 1.
      ++pos;
    }
  }
}

bool has_placeholder(std::string_view text) {
  bool found = false;
  // Stops looking after the first match by skipping the rest of the text.
  std::size_t pos = 0;
  while (!found && pos + 1 < text.size()) {
    const void* hit = std::memchr(text.data() + pos, '{', text.size() - pos - 1);
    if (!hit) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    PlaceholderMatch m;
    found = text[pos + 1] == '{' && match_at(text, pos, m);
    ++pos;
  }
  return found;
}

bool substitute_placeholders(std::string_view text, const std::unordered_map<std::string, std::string>& values,
                             std::string& out) {
  if (values.empty()) return false;
  std::string result;
  std::size_t copied = 0;
  bool replaced = false;
  for_each_placeholder(text, [&](const PlaceholderMatch& m) {
    auto it = values.find(std::string(m.name));
    // An unknown name leaves copied where it is, so the placeholder is copied out unchanged with
    // the next stretch of text.
    if (it == values.end()) return;
    if (!replaced) result.reserve(text.size());
    result.append(text.substr(copied, m.begin - copied));
    result.append(it->second);
    copied = m.end;
    replaced = true;
  });
  if (!replaced) return false;
  result.append(text.substr(copied));
  out = std::move(result);
  return true;
}

}  // namespace dm::lift
