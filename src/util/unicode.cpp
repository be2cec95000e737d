#include "util/unicode.h"

#include <fmt/format.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <algorithm>

#include "util/shared_library.h"
#include "util/utf8.h"

namespace dm {
namespace {

// ICU's headers rename every C function to its versioned name (u_strToLower becomes
// u_strToLower_<major> unless renaming is off), so the name after expansion is the one the
// library exports, for whichever ICU the build saw.
#define DM_ICU_NAME_(name) #name
#define DM_ICU_NAME(name) DM_ICU_NAME_(name)

const SharedLibrary& icu_library() {
  static const SharedLibrary library("libicuuc.so." U_ICU_VERSION_SHORT,
                                     "the Unicode library (libicuuc " U_ICU_VERSION ")");
  return library;
}

#define DM_ICU_FN(name) static const auto fn = icu_library().function<decltype(&::name)>(DM_ICU_NAME(name))

void check(UErrorCode status, const char* step) {
  if (U_FAILURE(status))
    throw CommandError(fmt::format("Unicode text could not be {} (ICU status {})", step, static_cast<int>(status)));
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// UTF-8 to UTF-16; every maximal ill-formed subsequence becomes U+FFFD.
std::u16string to_utf16(std::string_view text) {
  DM_ICU_FN(u_strFromUTF8WithSub);
  // A character never takes fewer UTF-8 bytes than UTF-16 code units.
  std::u16string out(text.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  fn(out.data(), static_cast<int32_t>(out.size()), &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
     nullptr, &status);
  check(status, "decoded");
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string to_utf8(std::u16string_view text) {
  DM_ICU_FN(u_strToUTF8WithSub);
  // At most three bytes for each UTF-16 code unit.
  std::string out(text.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  fn(out.data(), static_cast<int32_t>(out.size()), &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
     nullptr, &status);
  check(status, "encoded");
  out.resize(static_cast<size_t>(length));
  return out;
}

// Lower-cases into a buffer a little larger than the input, and once more into one of the size
// ICU asks for when lower-casing made the text longer. `fill(out, status)` returns the length.
template <class String, class Fill>
String lower_into_buffer(size_t input_size, Fill fill) {
  String out(input_size + 16, typename String::value_type{});
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = fill(out, status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length), typename String::value_type{});
      continue;
    }
    check(status, "lower-cased");
    out.resize(static_cast<size_t>(length));
    return out;
  }
  check(U_BUFFER_OVERFLOW_ERROR, "lower-cased");
  return out;
}

std::u16string lower_utf16(const std::u16string& text) {
  DM_ICU_FN(u_strToLower);
  return lower_into_buffer<std::u16string>(text.size(), [&](std::u16string& out, UErrorCode& status) {
    return fn(out.data(), static_cast<int32_t>(out.size()), text.data(), static_cast<int32_t>(text.size()), "",
              &status);
  });
}

// Valid UTF-8 is lower-cased as it is, with one case map per thread: opening one costs more
// than lower-casing a short line.
std::string lower_valid_utf8(std::string_view text) {
  DM_ICU_FN(ucasemap_utf8ToLower);
  struct CaseMap {
    UCaseMap* map = nullptr;
    CaseMap() {
      DM_ICU_FN(ucasemap_open);
      UErrorCode status = U_ZERO_ERROR;
      map = fn("", 0, &status);
      check(status, "lower-cased");
    }
    ~CaseMap() {
      static const auto close = icu_library().function<decltype(&::ucasemap_close)>(DM_ICU_NAME(ucasemap_close));
      if (map) close(map);
    }
  };
  thread_local CaseMap cache;
  return lower_into_buffer<std::string>(text.size(), [&](std::string& out, UErrorCode& status) {
    return fn(cache.map, out.data(), static_cast<int32_t>(out.size()), text.data(), static_cast<int32_t>(text.size()),
              &status);
  });
}

}  // namespace

std::string unicode_to_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  if (is_valid_utf8(text)) return lower_valid_utf8(text);
  // Ill-formed input goes through UTF-16, which replaces each ill-formed part with U+FFFD.
  return to_utf8(lower_utf16(to_utf16(text)));
}

bool is_unicode_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  static const auto has_property =
      icu_library().function<decltype(&::u_hasBinaryProperty)>(DM_ICU_NAME(u_hasBinaryProperty));
  static const auto char_type = icu_library().function<decltype(&::u_charType)>(DM_ICU_NAME(u_charType));
  const UChar32 cp = static_cast<UChar32>(c);
  if (has_property(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = char_type(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace dm
