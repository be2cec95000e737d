// The bridge's side of the window protocol, driven with the page's own message texts against
// the real command table on a throwaway data folder.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "main/registry.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "support/test_env.h"

namespace dm::shell {
namespace {

// Drives the bridge with the real command table and a services layer built from the default
// context.
class BridgeTest : public test::AppFixture {
 protected:
  // What the reply callback saw: the script, the thread that ran it, and whether it ran before
  // handle_message returned.
  struct Delivery {
    std::string script;
    std::thread::id thread;
    bool before_return = false;
  };

  // Sends one message; waits for its answer.
  Delivery send(const std::string& message) {
    // The promise and the flag are shared_ptrs captured by value, so the callback can still reach
    // them if it runs after this frame ends.
    auto promise = std::make_shared<std::promise<Delivery>>();
    auto future = promise->get_future();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    bridge_.handle_message(message, [promise, returned](std::string script) {
      promise->set_value(Delivery{std::move(script), std::this_thread::get_id(), !returned->load()});
    });
    // Set just after handle_message returns; a callback that still sees false was run
    // synchronously.
    returned->store(true);
    // The ten-second limit turns a missing answer into a failure instead of a hang, and an empty
    // Delivery is returned.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer to " << message;
      return {};
    }
    return future.get();
  }

  // Builds the exact script the bridge sends back: the id as written in the message, the ok flag,
  // then the value as JSON.
  static std::string answer(const std::string& id, bool ok, const Json& value) {
    return "window.__DUNMARROW__&&window.__DUNMARROW__.resolve(" + id + "," + (ok ? "true" : "false") + "," +
           dump_json(value) + ");";
  }

  // Members initialize in declaration order: services_ needs context_, and bridge_ takes
  // services_'s address.
  AppContext context_ = generate_context(Environment{});
  PlatformServices services_{context_, host_};
  Bridge bridge_{command_table(), host_, &services_};
};

TEST_F(BridgeTest, AnswersCallsWithTheDispatchersTexts) {
  struct Case {
    std::string message;
    std::string expected;
  };
  // Missing or null args behave like an empty object, and command names must match exactly,
  // including case and a trailing space. An array counts as a bytes payload, while args given as a
  // string are parsed as JSON, with parse errors, number overflow and nesting past 256 levels
  // reported. Ids are echoed as written, so 11.5 stays 11.5.
  const std::vector<Case> cases = {
      {R"({"id":1,"cmd":"list_skills","args":{}})", answer("1", true, Json::array())},
      {R"({"id":2,"cmd":"list_skills"})", answer("2", true, Json::array())},
      {R"({"id":3,"cmd":"list_skills","args":null})", answer("3", true, Json::array())},
      {R"({"id":4,"cmd":"nope","args":{}})", answer("4", false, "Command nope not found")},
      {R"({"id":5,"cmd":"List_skills","args":{}})", answer("5", false, "Command List_skills not found")},
      {R"({"id":6,"cmd":"list_skills ","args":{}})", answer("6", false, "Command list_skills  not found")},
      {R"({"id":7,"cmd":"get_skill","args":[1,2,3]})",
       answer("7", false,
              "invalid args `id` for command `get_skill`: command get_skill expected a value for key id but the IPC "
              "call used a bytes payload")},
      {R"({"id":8,"cmd":"get_skill","args":"{\"id\": "})",
       answer("8", false,
              "invalid JSON arguments for command `get_skill`: parse error at line 1, column 8: syntax error while "
              "parsing value - unexpected end of input; expected '[', '{', or a literal")},
      {R"({"id":9,"cmd":"get_skill","args":{}})",
       answer("9", false, "invalid args `id` for command `get_skill`: command get_skill missing required key id")},
      {R"({"id":10,"cmd":"get_skill","args":{"id":5}})",
       answer("10", false, "invalid args `id` for command `get_skill`: invalid type: integer `5`, expected a string")},
      {R"({"id":11.5,"cmd":"nope"})", answer("11.5", false, "Command nope not found")},
      {R"({"id":12,"cmd":"get_skill","args":"{\"id\":1e999999}"})",
       answer("12", false, "invalid JSON arguments for command `get_skill`: number overflow parsing '1e999999'")},
      {R"({"id":13,"cmd":"dismiss_check","args":{"projectPath":)" + std::string(100000, '[') +
           std::string(100000, ']') + R"(,"ruleId":"x"}})",
       answer("13", false,
              "invalid JSON arguments for command `dismiss_check`: arrays and objects nest deeper than 256 levels")},
      {R"({"id":14,"cmd":"dismiss_check","args":")" + std::string(300, '[') + R"("})",
       answer("14", false,
              "invalid JSON arguments for command `dismiss_check`: arrays and objects nest deeper than 256 levels")},
      // Arguments as deep as allowed reach the command.
      {R"({"id":15,"cmd":"dismiss_check","args":{"projectPath":)" + std::string(255, '[') + std::string(255, ']') +
           R"(,"ruleId":"x"}})",
       answer("15", false,
              "invalid args `projectPath` for command `dismiss_check`: invalid type: sequence, expected a string")},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.message).script, c.expected) << c.message.substr(0, 80);
  // A message whose own id cannot be read cannot be answered, but it is refused, not thrown.
  const auto unreadable = parse_bridge_message(R"({"id":1e999999,"cmd":"list_skills"})");
  ASSERT_TRUE(std::holds_alternative<std::string>(unreadable));
  EXPECT_EQ(std::get<std::string>(unreadable), "the message is not JSON: number overflow parsing '1e999999'");
}

TEST_F(BridgeTest, SynchronousCommandsAnswerBeforeReturningAsynchronousOnesOnAWorker) {
  // get_providers answers on the calling thread before handle_message returns, while list_skills
  // answers from another thread.
  const auto sync = send(R"({"id":1,"cmd":"get_providers","args":{}})");
  EXPECT_TRUE(sync.before_return);
  EXPECT_EQ(sync.thread, std::this_thread::get_id());
  EXPECT_NE(sync.script.find("resolve(1,true,["), std::string::npos);

  const auto async = send(R"({"id":2,"cmd":"list_skills","args":{}})");
  EXPECT_NE(async.thread, std::this_thread::get_id());
}

TEST_F(BridgeTest, MessagesWithoutAnIdAreDropped) {
  // In order, these are: empty, not JSON, not an object, no id, a string id, no cmd, and a numeric
  // cmd.
  for (const char* message : {"", "not json", "[1,2]", R"({"cmd":"list_skills"})", R"({"id":"1","cmd":"list_skills"})",
                              R"({"id":1})", R"({"id":1,"cmd":5})"}) {
    bool answered = false;
    bridge_.handle_message(message, [&](std::string) { answered = true; });
    EXPECT_FALSE(answered) << message;  // parsing is synchronous: a drop never answers later
  }
}

TEST_F(BridgeTest, PlatformServicesComeFirstAndKeepToThePermissions) {
  // A narrowed context allows only shell.open. A registered service is tried before the command
  // table, as list_skills shows, is gated by its own service.op permission, and decodes arguments
  // with the table's error texts.
  AppContext narrow = context_;
  narrow.permissions = {{"shell", {"open"}}};
  PlatformServices services(narrow, host_);
  services.add("shell:echo", "shell", "open",
               [](CommandContext& c, ReplyFn reply) { reply(Outcome::resolved(c.arg<std::string>("url"))); });
  services.add("shell:dialog_open", "dialog", "open",
               [](CommandContext&, ReplyFn reply) { reply(Outcome::resolved("a dialog opened")); });
  services.add("list_skills", "shell", "open",
               [](CommandContext&, ReplyFn reply) { reply(Outcome::resolved("platform first")); });
  Bridge bridge(command_table(), host_, &services);
  // The reply must arrive before bridge.call returns; otherwise the call fails and yields a
  // placeholder rejection.
  auto call = [&](const std::string& name, Payload payload) {
    std::optional<Outcome> got;
    bridge.call(name, std::move(payload), [&](Outcome o) { got = std::move(o); });
    EXPECT_TRUE(got) << name;
    return got.value_or(Outcome::rejected("no answer"));
  };

  auto echoed = call("shell:echo", Payload::from_json({{"url", "https://x"}}));
  EXPECT_TRUE(echoed.ok);
  EXPECT_EQ(echoed.value, "https://x");

  auto missing = call("shell:echo", Payload::from_json(Json::object()));
  EXPECT_EQ(missing.value, "invalid args `url` for command `shell:echo`: command shell:echo missing required key url");
  auto bytes = call("shell:echo", Payload::raw_bytes());
  EXPECT_EQ(bytes.value,
            "invalid args `url` for command `shell:echo`: command shell:echo expected a value for key url but the IPC "
            "call used a bytes payload");

  auto denied = call("shell:dialog_open", Payload::from_json(Json::object()));
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(denied.value, "dialog.open is not allowed for this window");

  EXPECT_EQ(call("list_skills", Payload::from_json(Json::object())).value, "platform first");
  // A name that no service registered falls through to the table, which reports it not found.
  EXPECT_EQ(call("shell:unknown", Payload::from_json(Json::object())).value, "Command shell:unknown not found");
}

TEST(BridgeScripts, ValuesAreSafeInsideAScript) {
  EXPECT_EQ(event_script("vellomar://updates-available", Json{{"count", 2}}),
            R"(window.__DUNMARROW__&&window.__DUNMARROW__.event("vellomar://updates-available",{"count":2});)");
  // U+2028 and U+2029 are escaped; other text, quotes and "</script>" stay valid JSON string content.
  const std::string tricky = "a\u2028b\u2029c\"</script>";
  EXPECT_EQ(resolve_script(Json(7), Outcome::rejected(tricky)),
            R"(window.__DUNMARROW__&&window.__DUNMARROW__.resolve(7,false,"a\u2028b\u2029c\"</script>");)");
  // Parsing the script text and encoding it again gives the same text, so the escaping
  // round-trips.
  EXPECT_EQ(script_json(Json::parse(script_json(Json(tricky)))), script_json(Json(tricky)));
  // Invalid UTF-8 in a result never breaks the answer.
  EXPECT_EQ(script_json(Json(std::string("x\xff"))), "\"x\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace dm::shell
