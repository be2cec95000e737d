/*
 * Checks the support helpers: percent_encode, the mailto link from support_mailto, and the
 * request_provider_support POST, each called directly and through the command table. Fixtures set
 * DUNMARROW_SUPPORT_EMAIL or DUNMARROW_SUPPORT_URL before AppFixture::SetUp runs, and tests may
 * override them afterwards with with_setting. SupportRequestTest points the URL at a
 * LoopbackServer that records every request and replies with the status held in a shared atomic.
 * request_json builds the argument object the table decodes, and request decodes that same object
 * into a SupportRequest for direct calls.
 */
#include "settings/support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/loopback_server.h"
#include "support/test_env.h"

namespace dm {
namespace {

using test::LoopbackServer;

// The tool name keeps a leading and a trailing space so tests can see where it is trimmed and
// where it is not, and the use case carries multi-byte UTF-8.
Json request_json(std::optional<std::string> contact = std::nullopt) {
  Json j = {{"tool_name", " My Tool "},
            {"url", "https://my.tool"},
            {"folder_convention", ".mytool/"},
            {"use_case", "Rules for \xC3\xA9quipes"}};
  // By default the contact key is absent; callers pass an empty string, and one test sets null, to
  // cover the other cases.
  if (contact) j["contact"] = *contact;
  j["app_version"] = "0.1.0";
  return j;
}

settings::SupportRequest request(std::optional<std::string> contact = std::nullopt) {
  // Uses the same JSON decoding as the command table, so direct calls and table calls start from
  // identical values.
  return request_json(std::move(contact)).get<settings::SupportRequest>();
}

// Only ASCII letters, digits and -._~ pass through; every other byte, including NUL, 0xFF and each
// byte of a multi-byte character, becomes %XX in uppercase hex. For example, ':' becomes %3A and a
// space becomes %20, not '+'.
TEST(PercentEncode, KeepsUnreservedBytesAndEncodesEveryOther) {
  const std::pair<std::string, std::string> cases[] = {
      {"New tool request: My Tool", "New%20tool%20request%3A%20My%20Tool"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"\xC3\xA9", "%C3%A9"},         // é: two bytes, two groups
      {"\xE2\x82\xAC", "%E2%82%AC"},  // €
      {"a\nb\r\t", "a%0Ab%0D%09"},
      {"/?&=+#%@!*'()", "%2F%3F%26%3D%2B%23%25%40%21%2A%27%28%29"},
      {std::string("\x00\xFF", 2), "%00%FF"},
      {"", ""},
  };
  // The input is streamed into the failure message so that a failing case names itself.
  for (const auto& [in, out] : cases) EXPECT_EQ(settings::percent_encode(in), out) << in;
}

class SupportMailto : public test::AppFixture {
 protected:
  void SetUp() override {
    // Set before the base SetUp, so every test in this fixture starts with an address.
    with_setting("DUNMARROW_SUPPORT_EMAIL", "support@vendor.example");
    AppFixture::SetUp();
  }
};

TEST_F(SupportMailto, BuildsTheWholeLink) {
  settings::SupportRequest req = request();
  // The spaces are removed here, so the subject reads "New tool request: My Tool". The body puts
  // one field per %0A-ended line, with a blank line around the use case and "(not provided)" for
  // the absent contact.
  req.tool_name = "My Tool";
  EXPECT_EQ(settings::support_mailto(state(), req),
            "mailto:support@vendor.example?subject=New%20tool%20request%3A%20My%20Tool&body="
            "Tool%20name%3A%20My%20Tool%0AHomepage%20%2F%20URL%3A%20https%3A%2F%2Fmy.tool%0A"
            "Folder%20convention%3A%20.mytool%2F%0A%0AUse%20case%3A%0ARules%20for%20%C3%A9quipes%0A%0A"
            "Reporter%20contact%3A%20%28not%20provided%29%0AApp%20version%3A%200.1.0%0A");
}

TEST_F(SupportMailto, ContactShownAsGivenEvenWhenEmpty) {
  // A given contact is encoded like any other text ('@' becomes %40). An empty string stays empty
  // and is not replaced by the placeholder.
  EXPECT_NE(
      settings::support_mailto(state(), request("me@x.example")).find("Reporter%20contact%3A%20me%40x.example%0A"),
      std::string::npos);
  EXPECT_NE(settings::support_mailto(state(), request("")).find("Reporter%20contact%3A%20%0AApp"), std::string::npos);
}

TEST_F(SupportMailto, AddressMustBeConfiguredAndPlain) {
  {
    // An empty setting counts as no address and must raise CommandError with exactly this text.
    with_setting("DUNMARROW_SUPPORT_EMAIL", "");
    // This build names no address, so only the environment could.
    try {
      settings::support_mailto(state(), request());
      FAIL() << "no error without an address";
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "The support e-mail address is not configured (build setting DUNMARROW_SUPPORT_EMAIL).");
    }
  }
  {
    // An address carrying a query part is refused: a warn-level log says the setting is ignored,
    // and the call throws.
    test::LogCapture logs("warn");
    with_setting("DUNMARROW_SUPPORT_EMAIL", "a@b.example?cc=someone@else.example");
    EXPECT_THROW(settings::support_mailto(state(), request()), CommandError);
    EXPECT_TRUE(logs.contains("ignoring DUNMARROW_SUPPORT_EMAIL"));
  }
}

// The command table's decoding of the request argument.
class SupportCommands : public test::AppFixture {};

TEST_F(SupportCommands, MailtoThroughTheTableAndMissingMembers) {
  with_setting("DUNMARROW_SUPPORT_EMAIL", "support@vendor.example");
  Json result = ok("support_mailto", {{"req", request_json()}});
  ASSERT_TRUE(result.is_string());
  // rfind at position 0 is a starts-with test. Through the table the tool name is not trimmed, so
  // the subject shows %20%20 before it and %20 before '&'.
  EXPECT_EQ(result.get<std::string>().rfind(
                "mailto:support@vendor.example?subject=New%20tool%20request%3A%20%20My%20Tool%20&", 0),
            0u);

  // A JSON null contact is treated like an absent one and yields the placeholder.
  Json contact_null = request_json();
  contact_null["contact"] = nullptr;
  EXPECT_NE(ok("support_mailto", {{"req", contact_null}}).get<std::string>().find("%28not%20provided%29"),
            std::string::npos);

  // Removing any required member gives the table's missing-field error naming that member; contact
  // is not listed, since it may be left out.
  for (const char* member : {"tool_name", "url", "folder_convention", "use_case", "app_version"}) {
    Json partial = request_json();
    partial.erase(member);
    EXPECT_EQ(err("support_mailto", {{"req", partial}}),
              fmt::format("invalid args `req` for command `support_mailto`: missing field `{}`", member));
  }
  Json wrong = request_json();
  wrong["url"] = 5;
  EXPECT_EQ(err("support_mailto", {{"req", wrong}}),
            "invalid args `req` for command `support_mailto`: invalid type: integer `5`, expected a string");
}

// A fake support API that answers with the status the test chooses.
class SupportRequestTest : public test::AppFixture {
 protected:
  // Read by the server's handler thread and written by the test, hence atomic; a test changes it
  // before a call to choose the reply status.
  std::atomic<int> status{201};
  LoopbackServer server{[this](httplib::Server& s, LoopbackServer& self) {
    // The request is recorded before the reply is set, so seen() holds method, path, headers and
    // body for every post.
    s.Post("/api/support", [this, &self](const httplib::Request& req, httplib::Response& res) {
      self.record(req);
      res.status = status;
      res.set_content("{\"ignored\":true}", "application/json");
    });
  }};
  void SetUp() override {
    // Points the endpoint at the loopback server before the app state is built.
    with_setting("DUNMARROW_SUPPORT_URL", server.base());
    AppFixture::SetUp();
  }
};

TEST_F(SupportRequestTest, PostsExactlyTheRequestMembers) {
  // The first post goes through the table with no contact and the second is a direct call with
  // one, so the server holds two records in that order.
  EXPECT_EQ(ok("request_provider_support", {{"req", request_json()}}), Json(nullptr));
  settings::request_provider_support(state(), request("me@x.example"));

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/support");
  // The body keeps the untrimmed tool name and the raw UTF-8, puts type provider_request first,
  // sends contact as null when absent, and lists the members in this fixed order.
  EXPECT_EQ(seen[0].body,
            "{\"type\":\"provider_request\",\"tool_name\":\" My Tool \",\"url\":\"https://my.tool\","
            "\"folder_convention\":\".mytool/\",\"use_case\":\"Rules for \xC3\xA9quipes\",\"contact\":null,"
            "\"app_version\":\"0.1.0\"}");
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
  // The request may carry none of these headers.
  for (const char* absent : {"Authorization", "User-Agent", "Accept", "Cookie"})
    EXPECT_EQ(seen[0].headers.count(absent), 0u) << absent;
  EXPECT_EQ(Json::parse(seen[1].body)["contact"], "me@x.example");
}

TEST_F(SupportRequestTest, StatusesOutside2xxFail) {
  // Codes 200 to 299 give a null result. Other codes give the code and its reason phrase, or
  // "<unknown status code>" when there is none, as for 599.
  const std::pair<int, std::string> cases[] = {
      {200, ""},
      {201, ""},
      {299, ""},
      {404, "Support endpoint returned 404 Not Found"},
      {500, "Support endpoint returned 500 Internal Server Error"},
      {599, "Support endpoint returned 599 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) {
    status = code;
    if (text.empty()) {
      EXPECT_EQ(ok("request_provider_support", {{"req", request_json()}}), Json(nullptr)) << code;
    } else {
      EXPECT_EQ(err("request_provider_support", {{"req", request_json()}}), text);
    }
  }
}

TEST_F(SupportRequestTest, BlankToolNameIsRefusedBeforeAnyRequest) {
  Json blank = request_json();
  blank["tool_name"] = " \t ";
  // A tool name made only of whitespace is refused before the server is contacted.
  EXPECT_EQ(err("request_provider_support", {{"req", blank}}), "Tool name is required.");
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(SupportRequestTest, TransportFailureAndMissingEndpoint) {
  // The port from closed_loopback_port has no listener, so the connection fails and the error must
  // start with "Request failed: ".
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port());
  {
    with_setting("DUNMARROW_SUPPORT_URL", closed);
    EXPECT_EQ(err("request_provider_support", {{"req", request_json()}}).rfind("Request failed: ", 0), 0u);
  }
  const std::string not_configured = "The support endpoint is not configured (build setting DUNMARROW_SUPPORT_URL).";
  {
    // An empty endpoint gives the not-configured error.
    with_setting("DUNMARROW_SUPPORT_URL", "");
    EXPECT_EQ(err("request_provider_support", {{"req", request_json()}}), not_configured);
  }
  {
    // Only a loopback fake may stand in for the vendor's host; anything else is ignored.
    with_setting("DUNMARROW_SUPPORT_URL", "https://support.elsewhere.example");
    EXPECT_EQ(err("request_provider_support", {{"req", request_json()}}), not_configured);
  }
  // None of the three cases reached the fake server.
  EXPECT_TRUE(server.seen().empty());
}

}  // namespace
}  // namespace dm
