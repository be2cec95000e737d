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

}  // namespace dm
