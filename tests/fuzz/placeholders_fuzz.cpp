// Boilerplate placeholders: matches are ordered, disjoint and well formed, and substitution
// removes exactly what was matched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fuzz_support.h"
#include "lift/placeholders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::unordered_map<std::string, std::string> empty_values;
  // The total length of all matches. Substitution with empty values must shrink the text by
  // exactly this much.
  size_t matched_bytes = 0;
  size_t previous_end = 0;
  dm::lift::for_each_placeholder(text, [&](const dm::lift::PlaceholderMatch& m) {
    // Each match must begin at or after the end of the one before, so matches arrive in order and
    // never overlap. Each must span at least the two brace pairs.
    FUZZ_CHECK(m.begin >= previous_end && m.begin + 4 <= m.end && m.end <= text.size());
    FUZZ_CHECK(text.substr(m.begin, 2) == "{{" && text.substr(m.end - 2, 2) == "}}");
    FUZZ_CHECK(!m.name.empty() && m.name[0] >= 'A' && m.name[0] <= 'Z');
    previous_end = m.end;
    matched_bytes += m.end - m.begin;
    // Every matched name gets an empty value, so substitution deletes each match whole.
    empty_values.emplace(std::string(m.name), std::string());
  });
  FUZZ_CHECK(dm::lift::has_placeholder(text) == (matched_bytes > 0));

  std::string out;
  const bool replaced = dm::lift::substitute_placeholders(text, empty_values, out);
  FUZZ_CHECK(replaced == (matched_bytes > 0));
  // For example, "a{{X}}b" matches 5 bytes, so the output "ab" is 7 - 5 = 2 bytes long.
  if (replaced) FUZZ_CHECK(out.size() == text.size() - matched_bytes);
  return 0;
}
