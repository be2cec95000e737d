/*
 * Validates, repairs, encodes and trims UTF-8 byte strings. invalid_run_length finds how far a bad
 * or cut-off sequence reaches. utf8_sequence_length accepts a sequence only when that whole run is
 * present, and is_valid_utf8 and lossy_utf8 walk text with it; lossy_utf8 writes one U+FFFD per
 * invalid run. boundary_before backs a cut off continuation bytes, which echoed_value and
 * cut_long_text use so a shortened text never splits a character.
 */
#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace dm {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the longest prefix at `pos` that could still start a valid sequence
// (at least 1), so that each maximal invalid subpart becomes one U+FFFD.
size_t invalid_run_length(std::string_view s, size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  unsigned char lo = 0x80, hi = 0xBF;
  size_t need;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // E0 needs a second byte of A0 or more, which refuses overlong three-byte forms; ED stops at
    // 9F, which refuses the surrogates D800-DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    // F0 from 90 refuses overlong four-byte forms; F4 up to 8F keeps code points at or below
    // 10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5-FF and stray continuation bytes can start nothing, so they form a run of one
    // byte.
    return 1;
  }
  size_t i = 1;
  // Stops at the first byte that breaks the sequence or at the end of the text. A complete
  // sequence returns need + 1: E2 82 AC gives 3, while E2 82 followed by 'A' gives 2.
  for (; i <= need && pos + i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (i == 1 ? (b < lo || b > hi) : !is_continuation(b)) break;
  }
  return i;
}

}  // namespace

size_t utf8_sequence_length(std::string_view s, size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return 1;
  const size_t run = invalid_run_length(s, pos);
  // need counts the lead byte too, so it equals the run only when every trailing byte fit. A stray
  // continuation byte gets need 2 but run 1 and is refused.
  size_t need = b0 <= 0xDF ? 2 : b0 <= 0xEF ? 3 : 4;
  return (b0 >= 0xC2 && b0 <= 0xF4 && run == need) ? need : 0;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    // ASCII, which most text is, is passed over eight bytes at a time.
    if (pos + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + pos, sizeof word);
      // The mask selects each byte's high bit; when all are clear, the eight bytes are ASCII.
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    const size_t n = utf8_sequence_length(s, pos);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  size_t pos = 0;
  // Fast path: most text is valid and is returned as it is.
  while (pos < s.size()) {
    const size_t n = utf8_sequence_length(s, pos);
    if (n == 0) break;
    pos += n;
  }
  // Valid input is copied whole, and the repairing loop never runs.
  if (pos == s.size()) return std::string(s);

  std::string out(s.substr(0, pos));
  out.reserve(s.size() + 8);
  while (pos < s.size()) {
    const size_t n = utf8_sequence_length(s, pos);
    if (n != 0) {
      out.append(s.substr(pos, n));
      pos += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips the whole invalid run: F0 9F 98 followed by 'x' becomes one U+FFFD, then 'x'.
      pos += invalid_run_length(s, pos);
    }
  }
  return out;
}

// Nothing is checked here: `length` must come from utf8_sequence_length, and any length other than
// 1-3 is read as four bytes.
char32_t utf8_decode_at(std::string_view s, size_t pos, size_t length) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  switch (length) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The branch is chosen by the code point's size alone; the value is not range-checked.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

size_t boundary_before(std::string_view s, size_t pos) {
  while (pos > 0 && pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

std::string echoed_value(std::string_view value) {
  constexpr size_t kMax = 300;
  if (value.size() <= kMax) return lossy_utf8(value);
  // Cuts back to a character start before repairing, so a character split by the 300-byte limit is
  // dropped rather than turned into U+FFFD.
  return lossy_utf8(value.substr(0, boundary_before(value, kMax))) + "\u2026";
}

std::string cut_long_text(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // With the default of 1000, the tail keeps at most 333 bytes and the head at most 667. The head
  // cut moves backward and the tail start moves forward to a character start, so only the ellipsis
  // adds to max_bytes.
  const size_t tail_bytes = max_bytes / 3;
  const size_t head = boundary_before(text, max_bytes - tail_bytes);
  size_t tail = text.size() - tail_bytes;
  while (tail < text.size() && (static_cast<unsigned char>(text[tail]) & 0xC0) == 0x80) ++tail;
  return std::string(text.substr(0, head)) + "\u2026" + std::string(text.substr(tail));
}

}  // namespace dm
