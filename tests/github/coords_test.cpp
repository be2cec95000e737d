// The stored form of a record's GitHub origin, and how a downloaded body becomes text.
#include <gtest/gtest.h>

#include "github/client.h"
#include "github/coords.h"
#include "util/errors.h"

namespace dm::github {
namespace {

TEST(GitHubCoordsText, RoundTripsAndReadsOlderOrBrokenTexts) {
  const GitHubCoords c{"acme", "tools", "dev", "skills/a.md", "abc123", "---\nname: a\n---\nbody\n"};
  const std::string text = serialize_github_coords(c);
  // The expected text fixes the key order and the JSON escaping of newlines, so reordering the
  // serializer's fields or changing its escaping fails this comparison.
  EXPECT_EQ(text, R"({"owner":"acme","repo":"tools","git_ref":"dev","path":"skills/a.md","blob_sha":"abc123",)"
                  R"("imported_raw_content":"---\nname: a\n---\nbody\n"})");
  // Parsing the serialized text restores both the non-default ref and the multi-line raw content
  // unchanged.
  const GitHubCoords back = parse_github_coords(text);
  EXPECT_EQ(back.git_ref, "dev");
  EXPECT_EQ(back.imported_raw_content, c.imported_raw_content);

  // A stored text that has no git_ref key still parses, and its ref comes back as "main".
  EXPECT_EQ(
      parse_github_coords(R"({"owner":"o","repo":"r","path":"p","blob_sha":"s","imported_raw_content":""})").git_ref,
      "main");
  // Four refusals: text that is not JSON, an array instead of an object, an object without
  // blob_sha, and an owner that is a number instead of a string.
  for (const char* broken : {"{not json", "[]", R"({"owner":"o","repo":"r","path":"p","imported_raw_content":""})",
                             R"({"owner":1,"repo":"r","path":"p","blob_sha":"s","imported_raw_content":""})"}) {
    try {
      parse_github_coords(broken);
      // Reached only if the parse returned normally, which would mean a refused text was accepted.
      ADD_FAILURE() << broken;
    } catch (const DbError& e) {
      EXPECT_EQ(e.kind(), DbError::Kind::SerializationError) << broken;
      // rfind(prefix, 0) == 0 holds only when the message starts with the prefix, so the message
      // must begin with "Serialization error: ".
      EXPECT_EQ(std::string(e.what()).rfind("Serialization error: ", 0), 0u) << e.what();
    }
  }
}

// Each row sets the content-type header, or omits it when content_type is null, and expects either
// the decoded text or the exact refusal message; bodies without a charset, or with UTF-8 in any
// case or in quotes, are checked as UTF-8, ISO-8859-1 bytes are re-encoded, other charsets and
// HTML types are refused.
TEST(GitHubResponseText, DecodesByTheDeclaredCharsetAndRefusesPages) {
  struct Case {
    const char* content_type;  // null: no header
    std::string body;
    const char* text;   // null: refused
    const char* error;  // the refusal's text
  } cases[] = {
      {nullptr, "plain \xc3\xa9", "plain \xc3\xa9", nullptr},
      {"text/plain; charset=utf-8", "ok", "ok", nullptr},
      {"text/plain; charset=\"UTF-8\"", "ok", "ok", nullptr},
      {"text/plain; charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9", nullptr},
      {"text/plain", "bad \xff", nullptr, "the file is not valid UTF-8"},
      {"text/plain; charset=shift_jis", "x", nullptr, "unsupported charset shift_jis"},
      {"text/html; charset=utf-8", "<html></html>", nullptr, "the server sent an HTML page instead of the file"},
      {"application/xhtml+xml", "<html/>", nullptr, "the server sent an HTML page instead of the file"},
  };
  for (const auto& c : cases) {
    // The trace names the header under test so a failing row can be told apart.
    SCOPED_TRACE(c.content_type ? c.content_type : "(none)");
    http::Response response;
    response.status = 200;
    response.body = c.body;
    // The header is stored with a lower-case name and added only when the case gives one.
    if (c.content_type) response.headers.push_back({"content-type", c.content_type});
    if (c.text) {
      EXPECT_EQ(response_text(response), c.text);
    } else {
      try {
        response_text(response);
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        // EXPECT_STREQ compares the message text, not the pointers.
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
}

}  // namespace
}  // namespace dm::github
