// Reading JSON text from outside: every failure of the reader is an answer, and nesting past
// the bound is refused before anything is built.
#include "app/json_text.h"

#include <gtest/gtest.h>

namespace dm {
namespace {

std::string nested(size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonText, ReadsValuesAndRefusesWhatItCannotRead) {
  struct Case {
    std::string text;
    std::optional<std::string> error;  // none: the text reads as itself
  };
  const std::vector<Case> cases = {
      {R"({"id":"a","n":[1,{"k":null}]})", std::nullopt},
      {nested(kMaxJsonNesting), std::nullopt},
      // Brackets inside strings, escaped quotes included, are text, not nesting.
      {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", std::nullopt},
      {nested(kMaxJsonNesting + 1), "arrays and objects nest deeper than 256 levels"},
      {R"({"projectPath":)" + nested(100000) + R"(,"ruleId":"x"})", "arrays and objects nest deeper than 256 levels"},
      // Refused by depth even when the text is not JSON at all.
      {std::string(300, '{'), "arrays and objects nest deeper than 256 levels"},
      {R"({"id":1e999999})", "number overflow parsing '1e999999'"},
      {R"({"id":-1e999999})", "number overflow parsing '-1e999999'"},
      {R"({"id":)",
       "parse error at line 1, column 7: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    std::string error;
    const auto value = parse_json_text(c.text, error);
    if (c.error) {
      EXPECT_FALSE(value);
      EXPECT_EQ(error, *c.error);
    } else {
      ASSERT_TRUE(value) << error;
      EXPECT_EQ(*value, Json::parse(c.text));
    }
  }
}

// A token the reader quotes in its message is not echoed whole.
TEST(JsonText, AHugeQuotedTokenIsCut) {
  std::string error;
  EXPECT_FALSE(parse_json_text("[1e" + std::string(1 << 20, '9') + "]", error));
  EXPECT_EQ(error.rfind("number overflow parsing '1e999", 0), 0u) << error.substr(0, 80);
  EXPECT_LT(error.size(), 2000u);
}

}  // namespace
}  // namespace dm
