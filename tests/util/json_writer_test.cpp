#include "util/json_writer.h"

#include <gtest/gtest.h>

#include "util/json.h"
#include "util/utf8.h"

namespace dm {
namespace {

// The writer must give exactly the text dump_json gives for the same value.
TEST(JsonWriter, StringsAreWrittenAsTheJsonLibraryWritesThem) {
  const std::string cases[] = {
      "",
      "plain words",
      "quote \" and backslash \\ and slash /",
      "\b\f\n\r\t",
      std::string("\x00\x01\x1f\x7f", 4),
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      "lone continuation \x80 here",
      "cut short \xe2\x82",
      "overlong \xc0\xaf and surrogate \xed\xa0\x80",
      "\xff\xfe",
  };
  for (const std::string& s : cases) {
    JsonWriter w;
    w.string(s);
    EXPECT_EQ(w.text(), dump_json(Json(s))) << "input bytes: " << s.size();
  }
}

TEST(JsonWriter, EveryByteIsSeenWhereverItFallsInLongText) {
  // Plain ASCII is passed over eight bytes at a time: a byte that needs an escape or a UTF-8
  // check is placed at every offset of texts longer than one such step, alone and again at the end.
  const std::string specials[] = {"\"", "\\", "\n",       std::string(1, '\0'), "\x1f", "\x7f",
                                  " ",  "!",  "\xc3\xa9", "\xe2\x82\xac",       "\xff", "\xc3"};
  for (const std::string& special : specials) {
    for (size_t length = 1; length <= 20; ++length) {
      for (size_t at = 0; at < length; ++at) {
        std::string once(length, 'a');
        once.replace(at, 1, special);
        for (const std::string& text : {once, once + special}) {
          JsonWriter w;
          w.string(text);
          ASSERT_EQ(w.text(), dump_json(Json(text)))
              << "byte(s) " << Json(lossy_utf8(special)) << " at " << at << " of " << text.size();
        }
      }
    }
  }
}

TEST(JsonWriter, NestedValuesMatchTheJsonLibrary) {
  JsonWriter w;
  w.begin_array();
  w.begin_object();
  w.key("id");
  w.string("a");
  w.key("tags");
  w.begin_array();
  w.string("x");
  w.string("y");
  w.end_array();
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.plain_key("n");  // written without the escaping pass, the same text
  w.integer(-42);
  w.key("ok");
  w.boolean(true);
  w.key("none");
  w.null();
  w.key("pre");
  w.raw(R"(["kept",1])");
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  const Json expected = Json::array({Json{{"id", "a"},
                                          {"tags", {"x", "y"}},
                                          {"empty", Json::object()},
                                          {"n", -42},
                                          {"ok", true},
                                          {"none", nullptr},
                                          {"pre", Json::array({"kept", 1})}},
                                     Json::array()});
  EXPECT_EQ(w.text(), dump_json(expected));
}

}  // namespace
}  // namespace dm
