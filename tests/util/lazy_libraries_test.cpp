// Libraries loaded on first use: what a missing library or function gives, and the Unicode
// functions that stand on ICU loaded that way.
#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "app/command_table.h"
#include "support/test_env.h"
#include "util/shared_library.h"
#include "util/unicode.h"

namespace dm {
namespace {

TEST(SharedLibrary, AMissingLibraryFailsOnlyWhenAFunctionIsAskedFor) {
  const SharedLibrary missing("libdunmarrow-not-installed.so.0", "the test library");
  EXPECT_FALSE(missing.loaded());
  EXPECT_NE(missing.load_error().find("libdunmarrow-not-installed.so.0"), std::string::npos);
  try {
    missing.symbol("anything");
    FAIL() << "no error for a missing library";
  } catch (const LibraryUnavailable& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("the test library could not be loaded: ", 0), 0u) << text;
    EXPECT_NE(text.find("libdunmarrow-not-installed.so.0"), std::string::npos) << text;
  }
}

TEST(SharedLibrary, FindsFunctionsAndNamesTheOneItLacks) {
  const SharedLibrary libc("libc.so.6", "the C library");
  ASSERT_TRUE(libc.loaded()) << libc.load_error();
  const auto length = libc.function<decltype(&std::strlen)>("strlen");
  EXPECT_EQ(length("four"), 4u);
  try {
    libc.symbol("dunmarrow_no_such_function");
    FAIL() << "no error for a missing function";
  } catch (const LibraryUnavailable& e) {
    EXPECT_STREQ(e.what(), "the C library (libc.so.6) has no dunmarrow_no_such_function");
  }
}

// A command that needs a library that is not there answers with the loader's text, as any
// command error, not as an internal failure.
std::string needs_missing_library() {
  static const SharedLibrary library("libdunmarrow-not-installed.so.0", "the test library");
  return library.function<const char* (*)()>("version")();
}

TEST(SharedLibrary, ACommandNeedingAMissingLibraryReportsItsText) {
  test::RecordingHost host;
  CommandTable table;
  table.add("needs_missing_library", CommandKind::Asynchronous, needs_missing_library, {});
  std::promise<Outcome> done;
  ASSERT_TRUE(invoke_handler(table, host, "needs_missing_library", Payload::from_json(Json::object()),
                             [&](Outcome o) { done.set_value(std::move(o)); }));
  const Outcome outcome = done.get_future().get();
  ASSERT_FALSE(outcome.ok);
  const std::string text = outcome.value.get<std::string>();
  EXPECT_EQ(text.rfind("the test library could not be loaded: ", 0), 0u) << text;
}

TEST(Unicode, LowerCasesFullyWhateverTheLocale) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"Plain ASCII 123", "plain ascii 123"},
      {"ÉCOLE Ærø", "école ærø"},
      {"ΟΔΟΣ ΣΑΣ", "οδος σας"},          // a word-final sigma takes its final form
      {"İstanbul", "i\xCC\x87stanbul"},  // the root locale's dotted capital I: i + U+0307
      {"STRASSE ẞ", "strasse ß"},
      {"Ⅻ Ｆｕｌｌ", "ⅻ ｆｕｌｌ"},
      {"ok \xFF\xFE end", "ok \xEF\xBF\xBD\xEF\xBF\xBD end"},  // each ill-formed byte becomes U+FFFD
      {"é\xC3", "é\xEF\xBF\xBD"},                              // a cut-off sequence at the end too
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_to_lower(c.in), c.out) << c.in;
}

TEST(Unicode, LettersAndDigitsOfAnyScript) {
  const struct {
    char32_t c;
    bool alphanumeric;
  } cases[] = {
      {U'a', true},           {U'Z', true}, {U'7', true}, {U'_', false}, {U'-', false},
      {U' ', false},          {U'é', true}, {U'ж', true}, {U'中', true}, {U'٣', true},  // Arabic-Indic digit
      {U'Ⅻ', true},           {U'½', true}, {U'²', true}, {U'€', false}, {U'\u3000', false},
      {U'\u0301', false},  // a combining accent is neither
      {U'\U0001F600', false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_unicode_alphanumeric(c.c), c.alphanumeric) << static_cast<uint32_t>(c.c);
}

}  // namespace
}  // namespace dm
