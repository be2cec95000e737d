// The trigger test against a loopback messages API that checks the exact request and answers
// as the real service does. The key lives in the real Secret Service: run the tests inside
// scripts/with-keyring.sh.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "library/trigger_probe.h"
#include "platform/secret_store.h"
#include "support/loopback_server.h"
#include "support/test_env.h"

namespace dm {
namespace {

constexpr const char* kKey = "sk-ant-api03-TriggerKey9f3c";

// What the fake service answers next.
struct Reply {
  int status = 200;
  std::string body;
  int delay_ms = 0;
};

std::string text_reply(const std::string& text) {
  Json body = {{"id", "msg_01"},
               {"type", "message"},
               {"role", "assistant"},
               {"model", "claude-haiku-4-5-20251001"},
               {"content", Json::array({{{"type", "text"}, {"text", text}}})},
               {"stop_reason", "end_turn"},
               {"usage", {{"input_tokens", 120}, {"output_tokens", 40}}}};
  return body.dump();
}

std::string error_reply(const std::string& type, const std::string& message) {
  return Json({{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}).dump();
}

// Answers one connection with the status line, headers and the first bytes of a body that
// is cut off: the connection closes long before the declared length.
class CutOffServer {
 public:
  CutOffServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{\"content\": [";
      (void)!::write(client, reply.data(), reply.size());
      ::close(client);
    });
  }
  ~CutOffServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class TriggerProbe : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    try {
      SecretStore((data_dir() / "config.json").string()).lookup("probe");
    } catch (const SecretStoreError& e) {
      FAIL() << "no Secret Service (" << e.what() << "): run the tests through scripts/with-keyring.sh";
    }
    server_ = std::make_unique<test::LoopbackServer>([this](httplib::Server& s, test::LoopbackServer& self) {
      s.Post("/v1/messages", [this, &self](const httplib::Request& req, httplib::Response& res) {
        self.record(req);
        Reply reply;
        {
          std::lock_guard lock(mutex_);
          reply = reply_;
        }
        if (reply.delay_ms) self.pause(std::chrono::milliseconds(reply.delay_ms));
        res.status = reply.status;
        res.set_content(reply.body, "application/json");
      });
    });
    with_setting("DUNMARROW_ANTHROPIC_URL", server_->base());
  }

  void TearDown() override {
    server_.reset();
    AppFixture::TearDown();
  }

  void answer(int status, std::string body, int delay_ms = 0) {
    std::lock_guard lock(mutex_);
    reply_ = {status, std::move(body), delay_ms};
  }

  void set_key() { ok("set_anthropic_key", {{"key", kKey}}); }

  std::string make_skill(std::vector<std::string> triggers = {"deploy to staging", "ship the release"}) {
    return ok("create_skill", {{"name", "Deploy helper"},
                               {"description", "Deploys the app to staging and production"},
                               {"body", "Steps..."},
                               {"platforms", Json::array()},
                               {"triggers", triggers},
                               {"tags", Json::array()},
                               {"artifactType", nullptr}})["id"];
  }

  Json run(const std::string& id, const std::string& message) {
    return ok("test_skill_trigger", {{"skillId", id}, {"testMessage", message}});
  }
  std::string fail(const std::string& id, const std::string& message) {
    return err("test_skill_trigger", {{"skillId", id}, {"testMessage", message}});
  }

  std::unique_ptr<test::LoopbackServer> server_;
  std::mutex mutex_;
  Reply reply_;
};

TEST_F(TriggerProbe, SendsTheExactRequestAndReturnsTheVerdict) {
  set_key();
  const std::string id = make_skill();
  answer(200, text_reply(R"({"would_trigger": true, "confidence": "High", "reasoning": "The user asks to deploy.", )"
                         R"("matched_triggers": ["deploy to staging"]})"));

  EXPECT_EQ(run(id, "  \n please deploy to staging now\t "), Json({{"would_trigger", true},
                                                                   {"confidence", "high"},
                                                                   {"reasoning", "The user asks to deploy."},
                                                                   {"matched_triggers", {"deploy to staging"}},
                                                                   {"model", "claude-haiku-4-5-20251001"}}));

  const auto seen = server_->seen();
  ASSERT_EQ(seen.size(), 1u);
  const auto& request = seen[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/messages");
  auto header = [&](const char* name) {
    auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string("<absent>") : it->second;
  };
  EXPECT_EQ(header("x-api-key"), kKey);
  EXPECT_EQ(header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(header("content-type"), "application/json");
  EXPECT_EQ(header("Authorization"), "<absent>");

  const Json body = Json::parse(request.body);
  const std::string user_text =
      "Skill name: Deploy helper\n"
      "Skill description: Deploys the app to staging and production\n"
      "Trigger phrases:\n"
      "- deploy to staging\n"
      "- ship the release\n"
      "\n"
      "User message: \"please deploy to staging now\"\n"
      "\n"
      "Would this skill activate for that message? Reply with ONLY this JSON shape:\n"
      "{\"would_trigger\": true|false, \"confidence\": \"high\"|\"medium\"|\"low\", \"reasoning\": \"one or two "
      "sentences\", \"matched_triggers\": [\"trigger phrases that matched, if any\"]}";
  const Json expected = {
      {"model", "claude-haiku-4-5-20251001"},
      {"max_tokens", 512},
      {"system",
       "You evaluate whether an AI coding assistant would activate a given skill for a user's message. A skill "
       "activates when the user's intent matches the skill's purpose or one of its trigger phrases. Be strict: a "
       "loose topical overlap is not activation. Respond with ONLY a JSON object, no prose, no markdown fences."},
      {"messages", Json::array({{{"role", "user"}, {"content", user_text}}})}};
  EXPECT_EQ(body, expected);
  EXPECT_EQ(body.dump().find("\"model\""), 1u) << "members in the documented order";
}

TEST_F(TriggerProbe, ASkillWithoutTriggersSaysSo) {
  set_key();
  const std::string id = make_skill({});
  answer(200, text_reply(R"({"would_trigger": false})"));
  EXPECT_EQ(run(id, "hello"), Json({{"would_trigger", false},
                                    {"confidence", "medium"},
                                    {"reasoning", ""},
                                    {"matched_triggers", Json::array()},
                                    {"model", "claude-haiku-4-5-20251001"}}));
  const std::string content = Json::parse(server_->seen().at(0).body)["messages"][0]["content"];
  EXPECT_NE(content.find("Trigger phrases:\n(none specified)\n\nUser message: \"hello\""), std::string::npos)
      << content;
}

TEST_F(TriggerProbe, RefusalsBeforeAnyRequest) {
  const std::string id = make_skill();
  EXPECT_EQ(fail(id, "   \t\n "), "Enter a sample user message to test against.");
  EXPECT_EQ(fail("no-such-skill", "hello"), "Not found");
  EXPECT_EQ(fail(id, "hello"), "Add your Anthropic API key in Settings to run trigger tests.");
  EXPECT_TRUE(server_->seen().empty());
}

TEST_F(TriggerProbe, VerdictExtractionFromTheReplyText) {
  set_key();
  const std::string id = make_skill();
  struct Case {
    std::string reply;
    std::string expected;  // the verdict as JSON, or the error text
    bool ok;
  };
  const Json yes_high = {{"would_trigger", true},
                         {"confidence", "high"},
                         {"reasoning", "r"},
                         {"matched_triggers", Json::array()},
                         {"model", "claude-haiku-4-5-20251001"}};
  const Case cases[] = {
      {"Sure! Here is my verdict: {\"would_trigger\": true, \"confidence\": \"high\", \"reasoning\": \"r\"} Hope it "
       "helps.",
       yes_high.dump(), true},
      {"```json\n{\"would_trigger\": true, \"confidence\": \"HIGH\", \"reasoning\": \"r\", \"matched_triggers\": "
       "[]}\n```",
       yes_high.dump(), true},
      {R"({"would_trigger": false, "confidence": "certain"})",
       Json({{"would_trigger", false},
             {"confidence", "medium"},
             {"reasoning", ""},
             {"matched_triggers", Json::array()},
             {"model", "claude-haiku-4-5-20251001"}})
           .dump(),
       true},
      {R"({"would_trigger": true, "confidence": "Low", "reasoning": null, "matched_triggers": null})",
       Json({{"would_trigger", true},
             {"confidence", "low"},
             {"reasoning", ""},
             {"matched_triggers", Json::array()},
             {"model", "claude-haiku-4-5-20251001"}})
           .dump(),
       true},
      {R"({"would_trigger": true, "confidence": null, "extra": {"nested": 1}})",
       Json({{"would_trigger", true},
             {"confidence", "medium"},
             {"reasoning", ""},
             {"matched_triggers", Json::array()},
             {"model", "claude-haiku-4-5-20251001"}})
           .dump(),
       true},
      {R"({"would_trigger": true, "reasoning": "uses } in text"})",
       "Could not parse the model's verdict: parse error at line 1, column 45: syntax error while parsing value - "
       "invalid string: missing closing quote; last read: '\"uses }'",
       false},
      {"I cannot decide.", "Could not find a JSON verdict in the model reply: I cannot decide.", false},
      {R"({"would_trigger": true, "reasoning": "{unbalanced"})",
       R"(Could not find a JSON verdict in the model reply: {"would_trigger": true, "reasoning": "{unbalanced"})",
       false},
      {R"({"confidence": "high"})", "Could not parse the model's verdict: missing field `would_trigger`", false},
      {R"({"would_trigger": null})", "Could not parse the model's verdict: missing field `would_trigger`", false},
      {R"({"would_trigger": "yes"})",
       "Could not parse the model's verdict: invalid type: string \"yes\", expected a boolean", false},
      {R"({"would_trigger": true, "matched_triggers": "deploy"})",
       "Could not parse the model's verdict: invalid type: string \"deploy\", expected a sequence", false},
      {R"({"would_trigger": true, "matched_triggers": ["a", 2]})",
       "Could not parse the model's verdict: invalid type: integer `2`, expected a string", false},
  };
  for (const auto& c : cases) {
    answer(200, text_reply(c.reply));
    if (c.ok) {
      EXPECT_EQ(run(id, "deploy please"), Json::parse(c.expected)) << c.reply;
    } else {
      EXPECT_EQ(fail(id, "deploy please"), c.expected) << c.reply;
    }
  }
}

TEST_F(TriggerProbe, ServiceAnswersThatAreNotAVerdict) {
  set_key();
  const std::string id = make_skill();
  const std::pair<Reply, std::string> cases[] = {
      {{401, error_reply("authentication_error", "invalid x-api-key")},
       "Anthropic rejected the API key (401). Check it in Settings."},
      {{429, error_reply("rate_limit_error", "Number of requests has exceeded your rate limit")},
       "Anthropic rate limit hit (429). Wait a moment and try again."},
      {{500, error_reply("api_error", "Internal server error")}, "Anthropic service error (500). Try again shortly."},
      {{529, error_reply("overloaded_error", "Overloaded")}, "Anthropic service error (529). Try again shortly."},
      {{400, error_reply("invalid_request_error", "max_tokens: must be positive")},
       "Anthropic API error (400): " + error_reply("invalid_request_error", "max_tokens: must be positive")},
      {{404, "{}"}, "Anthropic API error (404): {}"},
      {{200, "<html>gateway</html>"},
       "Unexpected Anthropic response: parse error at line 1, column 1: syntax error while parsing value - invalid "
       "literal; last read: '<'"},
      {{200, R"({"type":"message","content":[]})"}, "Anthropic response had no text content."},
      {{200, R"({"type":"message","content":[{"type":"tool_use","id":"t","name":"x","input":{}}]})"},
       "Anthropic response had no text content."},
      {{200, R"({"type":"message"})"}, "Anthropic response had no text content."},
  };
  for (const auto& [reply, text] : cases) {
    answer(reply.status, reply.body);
    EXPECT_EQ(fail(id, "deploy"), text) << reply.status << " " << reply.body;
  }
  // The first text block counts, after blocks of other kinds.
  answer(200, Json({{"content", Json::array({{{"type", "thinking"}, {"thinking", "{\"would_trigger\": false}"}},
                                             {{"type", "text"}, {"text", "{\"would_trigger\": true}"}},
                                             {{"type", "text"}, {"text", "{\"would_trigger\": false}"}}})}})
                  .dump());
  EXPECT_EQ(run(id, "deploy")["would_trigger"], true);
}

TEST_F(TriggerProbe, TransportFailuresAndTheTimeLimit) {
  set_key();
  const std::string id = make_skill();

  answer(200, text_reply(R"({"would_trigger": true})"), 3000);
  try {
    library::test_skill_trigger(state(), host_, id, "deploy", std::chrono::milliseconds(300));
    ADD_FAILURE() << "a reply slower than the limit was waited for";
  } catch (const CommandError& e) {
    const std::string text = e.what();
    EXPECT_TRUE(text.starts_with("Request to Anthropic failed: ")) << text;
    EXPECT_NE(text.find("imed out"), std::string::npos) << text;
  }

  const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port());
  with_setting("DUNMARROW_ANTHROPIC_URL", closed);
  std::string text = fail(id, "deploy");
  EXPECT_TRUE(text.starts_with("Request to Anthropic failed: ")) << text;

  // The reply starts and is then cut off.
  CutOffServer cut_off;
  with_setting("DUNMARROW_ANTHROPIC_URL", cut_off.base());
  text = fail(id, "deploy");
  EXPECT_TRUE(text.starts_with("Reading Anthropic response failed: ")) << text;
}

TEST_F(TriggerProbe, TheKeyIsNeverLoggedNorEchoedInAnError) {
  set_key();
  const std::string id = make_skill();
  test::LogCapture logs("trace");
  answer(400, error_reply("invalid_request_error", std::string("bad key ") + kKey));
  const std::string text = fail(id, "deploy");
  EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  EXPECT_NE(text.find("[redacted]"), std::string::npos) << text;
  answer(200, text_reply(R"({"would_trigger": true, "reasoning": "secret body text"})"));
  run(id, "deploy");
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_EQ(line.find("secret body text"), std::string::npos) << line;
  }
}

TEST(TriggerVerdict, BracesAreCountedWithoutRegardToQuotes) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"x {a} y", "{a}"},
      {"{a{b}c} tail {d}", "{a{b}c}"},
      {"}{ok}", "{ok}"},
      {"{\"s\": \"}\"}", "{\"s\": \"}"},
      {"{never closed", std::nullopt},
      {"no braces", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(library::extract_verdict_text(text), expected) << text;
}

}  // namespace
}  // namespace dm
