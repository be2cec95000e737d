// Unicode case mapping and character classes. ICU does the work, loaded the first time text
// outside ASCII needs it: most commands never touch such text, and loading ICU (with its data
// library) costs a short command more than its own work. When ICU cannot be loaded the
// functions throw LibraryUnavailable (a CommandError naming the library).
#pragma once
#include <string>
#include <string_view>

namespace dm {

// Full Unicode lower-casing, independent of the user's locale (the root locale's rules, with
// context such as a word-final sigma). Ill-formed UTF-8 comes out as U+FFFD.
std::string unicode_to_lower(std::string_view text);

// Letters and digits of any script: the Alphabetic property, or one of the number categories
// (decimal digit, letter number, other number).
bool is_unicode_alphanumeric(char32_t c);

}  // namespace dm
