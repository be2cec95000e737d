/*
 * Tests invoke_handler against the application's table, through the fixture's ok and err helpers,
 * and against a table built by hand. The cases pin the exact error texts for bad arguments and
 * unknown names and for a bytes payload, and check that a refused call changes no state. They also
 * cover which thread sync and async handlers run on, integer range checks, exceptions turned into
 * error outcomes, and 40 concurrent writes that must all land. The final suite checks args::decode
 * directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/command_table.h"
#include "main/registry.h"
#include "support/test_env.h"

namespace dm {
namespace {

class Dispatcher : public test::AppFixture {};

TEST_F(Dispatcher, ArgumentAndNameErrorTexts) {
  const struct {
    const char* name;
    Json args;
    const char* error;
  } cases[] = {
      {"get_skill", Json::object(),
       "invalid args `id` for command `get_skill`: command get_skill missing required key id"},
      {"get_skill",
       {{"id", 5}},
       "invalid args `id` for command `get_skill`: invalid type: integer `5`, expected a string"},
      {"get_skill",
       {{"id", nullptr}},
       "invalid args `id` for command `get_skill`: invalid type: null, expected a string"},
      {"create_skill",
       {{"name", "n"}, {"description", "d"}, {"body", "b"}, {"platforms", "claude"}},
       "invalid args `platforms` for command `create_skill`: type must be array, but is string"},
      {"create_skill",
       {{"name", "n"}, {"description", "d"}},
       "invalid args `body` for command `create_skill`: command create_skill missing required key body"},
      {"update_skill",
       {{"id", "x"}, {"updates", {{"tags", "one"}}}},
       "invalid args `updates` for command `update_skill`: type must be array, but is string"},
      {"Get_skill", Json::object(), "Command Get_skill not found"},
      {"get_skill ", Json::object(), "Command get_skill  not found"},
  };
  // Command names match exactly: "Get_skill" and "get_skill " are not found, and the message
  // repeats the name as given, trailing space included.
  for (const auto& c : cases) EXPECT_EQ(err(c.name, c.args), c.error) << c.name << " " << c.args.dump();
  // After every refused call above, the library is still empty.
  EXPECT_EQ(ok("list_skills", Json::object()), Json::array());
}

// A bytes payload carries no keys, so decoding fails on the first parameter, "id".
TEST_F(Dispatcher, BytesPayloadFailsOnTheFirstKey) {
  std::promise<Outcome> done;
  ASSERT_TRUE(invoke_handler(command_table(), host_, "get_skill", Payload::raw_bytes(),
                             [&](Outcome o) { done.set_value(std::move(o)); }));
  const Outcome o = done.get_future().get();
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.value,
            "invalid args `id` for command `get_skill`: command get_skill expected a value for key id but "
            "the IPC call used a bytes payload");
}

// artifactType 7 has the wrong type, so the whole call is refused before any skill is created;
// list_skills confirms nothing was written.
TEST_F(Dispatcher, BadArgumentsRunNothing) {
  err("create_skill", {{"name", "n"},
                       {"description", "d"},
                       {"body", "b"},
                       {"platforms", {}},
                       {"triggers", {}},
                       {"tags", {}},
                       {"artifactType", 7}});
  EXPECT_EQ(ok("list_skills"), Json::array());
}

TEST(DispatcherTable, SyncRunsInlineAsyncOnAWorkerAndNullResults) {
  test::RecordingHost host;
  CommandTable table;
  std::thread::id sync_thread, async_thread;
  table.add_custom("sync_nothing", CommandKind::Synchronous, {}, [&](CommandContext&) {
    sync_thread = std::this_thread::get_id();
    return Outcome::resolved(nullptr);
  });
  // Both keys are marked true and read with optional_arg, so a key that is missing or null decodes
  // to no value.
  table.add_custom("async_echo", CommandKind::Asynchronous, {{"flag", true}, {"count", true}}, [&](CommandContext& c) {
    async_thread = std::this_thread::get_id();
    auto flag = c.optional_arg<bool>("flag");
    auto count = c.optional_arg<int32_t>("count");
    return Outcome::resolved(Json{{"flag", optional_json(flag)}, {"count", optional_json(count)}});
  });
  table.add_custom("throws", CommandKind::Synchronous, {},
                   [](CommandContext&) -> Outcome { throw std::logic_error("boom"); });

  // Starts with ok false, so the check below proves the callback ran and set it before
  // invoke_handler returned.
  Outcome sync_outcome{false, nullptr, {}};
  ASSERT_TRUE(invoke_handler(table, host, "sync_nothing", Payload::from_json(Json::object()),
                             [&](Outcome o) { sync_outcome = std::move(o); }));
  EXPECT_TRUE(sync_outcome.ok);  // answered before invoke_handler returned
  EXPECT_TRUE(sync_outcome.value.is_null());
  EXPECT_EQ(sync_thread, std::this_thread::get_id());

  std::promise<Outcome> done;
  // flag is sent as null and count is left out, and both come back as null.
  ASSERT_TRUE(invoke_handler(table, host, "async_echo", Payload::from_json({{"flag", nullptr}}),
                             [&](Outcome o) { done.set_value(std::move(o)); }));
  const Outcome async_outcome = done.get_future().get();
  EXPECT_EQ(async_outcome.value.dump(), R"({"flag":null,"count":null})");
  EXPECT_NE(async_thread, std::this_thread::get_id());

  std::promise<Outcome> range;
  // 3000000000 is above the int32 maximum of 2147483647, so it is refused even though the key is
  // optional.
  invoke_handler(table, host, "async_echo", Payload::from_json({{"count", 3000000000LL}}),
                 [&](Outcome o) { range.set_value(std::move(o)); });
  EXPECT_EQ(range.get_future().get().value,
            "invalid args `count` for command `async_echo`: invalid value: integer `3000000000`, expected i32");

  // Starts with ok true, so ok being false afterwards shows the exception became an error outcome
  // "internal error in <name>: <what>".
  Outcome thrown{true, nullptr, {}};
  invoke_handler(table, host, "throws", Payload{}, [&](Outcome o) { thrown = std::move(o); });
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(thrown.value, "internal error in throws: boom");

  bool called = false;
  // An unknown name returns false and never calls back.
  EXPECT_FALSE(invoke_handler(table, host, "missing", Payload{}, [&](Outcome) { called = true; }));
  EXPECT_FALSE(called);
  // The async handler ran on the host's runtime, which is shut down before the test's host goes
  // out of scope.
  host.runtime().shutdown();
}

TEST_F(Dispatcher, ConcurrentWritesSerialiseUnderTheLock) {
  constexpr int kCalls = 40;
  std::vector<std::future<Outcome>> futures;
  // The promises are sized up front and never resized, so the callbacks can keep a reference to
  // the vector and pick their own slot by index.
  std::vector<std::promise<Outcome>> promises(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    futures.push_back(promises[i].get_future());
    invoke_handler(command_table(), host_, "create_skill",
                   Payload::from_json({{"name", "s" + std::to_string(i)},
                                       {"description", "d"},
                                       {"body", "b"},
                                       {"platforms", Json::array()},
                                       {"triggers", Json::array()},
                                       {"tags", Json::array()}}),
                   [&promises, i](Outcome o) { promises[i].set_value(std::move(o)); });
  }
  for (auto& f : futures) EXPECT_TRUE(f.get().ok);
  // The 40 distinct names s0 to s39 must all be stored, so no write was lost while the calls
  // overlapped.
  EXPECT_EQ(ok("list_skills").size(), static_cast<size_t>(kCalls));
}

}  // namespace
}  // namespace dm

namespace dm {
namespace {

TEST(ArgumentDecoding, IntegersKeepTheirRange) {
  EXPECT_EQ(args::decode<uint32_t>(Json(2)), 2u);
  EXPECT_EQ(args::decode<uint64_t>(Json(2u)), 2u);
  EXPECT_EQ(args::decode<int64_t>(Json(-5)), -5);
  // 2147483647 is the int32 maximum and is accepted.
  EXPECT_EQ(args::decode<int32_t>(Json(2147483647)), 2147483647);
  const struct {
    Json value;
    const char* error;
  } refused[] = {
      {Json(-1), "invalid value: integer `-1`, expected u32"},
      {Json(4294967296LL), "invalid value: integer `4294967296`, expected u32"},
      {Json(3.5), "invalid type: floating point `3.5`, expected an integer"},
      {Json("7"), "invalid type: string \"7\", expected an integer"},
  };
  // Every value is decoded as uint32_t: -1 is below 0, 4294967296 is 2^32 (one past the maximum of
  // 4294967295), and neither a float nor a numeric string is converted.
  for (const auto& r : refused) {
    try {
      args::decode<uint32_t>(r.value);
      ADD_FAILURE() << r.value.dump();
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), r.error);
    }
  }
  // -2147483649 is one below the int32 minimum of -2147483648.
  EXPECT_THROW(args::decode<int32_t>(Json(-2147483649LL)), CommandError);
}

}  // namespace
}  // namespace dm
