// UTF-8 checks and the one lossy decoder: text that is shown or sent as JSON goes through it.
#pragma once
#include <string>
#include <string_view>

namespace dm {

// Length of the valid UTF-8 sequence at `s[pos]`, or 0 when the bytes there are not one.
size_t utf8_sequence_length(std::string_view s, size_t pos);

bool is_valid_utf8(std::string_view s);

// Replaces every maximal invalid subsequence with U+FFFD; valid text is returned unchanged.
std::string lossy_utf8(std::string_view s);

// Decodes the code point of a valid sequence of `length` bytes at `s[pos]`.
char32_t utf8_decode_at(std::string_view s, size_t pos, size_t length);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t c);

// Whether `c` has the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// The largest cut at or before `pos` that does not split a character.
size_t boundary_before(std::string_view s, size_t pos);

// A value echoed in a message: lossy UTF-8, cut to its first 300 bytes (on a character
// boundary) with "…" when longer, so an error never carries a whole large input back.
std::string echoed_value(std::string_view value);

// A message longer than `max_bytes`: its head and its tail (where the cause usually stands)
// joined by "…"; shorter ones unchanged. Cuts fall on character boundaries.
std::string cut_long_text(std::string_view text, size_t max_bytes = 1000);

}  // namespace dm
