#include "app/json_text.h"

#include <fmt/format.h>

#include "app/command_table.h"
#include "util/utf8.h"

namespace dm {

std::string json_nesting_text() {
  return fmt::format("arrays and objects nest deeper than {} levels", kMaxJsonNesting);
}

bool json_nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character, a quote included, is part of the string
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::optional<Json> parse_json_text(std::string_view text, std::string& error) {
  if (json_nests_deeper_than(text, kMaxJsonNesting)) {
    error = json_nesting_text();
    return std::nullopt;
  }
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    // A message may quote the text it stopped at; a huge token is not echoed whole.
    error = cut_long_text(args::strip_json_prefix(e.what()));
    return std::nullopt;
  }
}

}  // namespace dm
