/*
 * Tests the command table: functions registered with one argument key per parameter, JSON payloads
 * decoded into those parameters in order, bad registrations refused with std::logic_error, and the
 * manifest of names, kinds and argument keys. The call helper runs a command through
 * invoke_handler and waits on a promise, so it works whether the handler answers inline or from a
 * worker. The last three tests compare the application table's manifest with its own entries, with
 * what the harness prints, and with the interface's committed copy.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>

#include "app/command_table.h"
#include "main/registry.h"
#include "support/test_env.h"

namespace dm {
namespace {

Json pair_of(const std::string& a, int32_t b) { return Json{{"a", a}, {"b", b}}; }
// Registered with the single key "maybe" and accepted, so the AppState& parameter needs no key;
// its std::optional parameter shows up as "optional": true in the manifest.
Json with_state(AppState&, const std::optional<std::string>& maybe) { return Json(maybe.value_or("none")); }
// Returns void; the result of calling it comes back as JSON null.
void nothing(const std::string&) {}

Outcome call(const CommandTable& table, AppHandle& host, const std::string& name, Json args) {
  std::promise<Outcome> done;
  // Only registered names may be passed: for an unknown name invoke_handler returns false without
  // calling back, and get() would then wait forever.
  EXPECT_TRUE(invoke_handler(table, host, name, Payload::from_json(std::move(args)),
                             [&](Outcome o) { done.set_value(std::move(o)); }));
  return done.get_future().get();
}

TEST(CommandTable, TypedRegistrationDecodesKeysInParameterOrder) {
  test::RecordingHost host;
  CommandTable table;
  table.add("pair_of", CommandKind::Synchronous, pair_of, {"first", "second"});
  table.add("nothing", CommandKind::Synchronous, nothing, {"text"});

  EXPECT_EQ(call(table, host, "pair_of", {{"first", "x"}, {"second", 2}}).value, pair_of("x", 2));
  EXPECT_EQ(call(table, host, "nothing", {{"text", "x"}}).value, Json(nullptr));
  // Both arguments are bad: the first one in parameter order is the one reported.
  EXPECT_EQ(call(table, host, "pair_of", {{"first", 1}, {"second", "y"}}).value,
            "invalid args `first` for command `pair_of`: invalid type: integer `1`, expected a string");
  // A missing key is reported under the key's own name, even when the earlier key decoded fine.
  EXPECT_EQ(call(table, host, "pair_of", {{"first", "x"}}).value,
            "invalid args `second` for command `pair_of`: command pair_of missing required key second");
  // No narrowing: 3.5 is refused for an int32_t parameter rather than cut to 3.
  EXPECT_EQ(call(table, host, "pair_of", {{"first", "x"}, {"second", 3.5}}).value,
            "invalid args `second` for command `pair_of`: invalid type: floating point `3.5`, expected an integer");
}

// Each case must throw std::logic_error with the exact text and leave the table as it was; the
// final size check proves that no failed add left an entry.
TEST(CommandTable, RegistrationMistakesStopTheTable) {
  CommandTable table;
  table.add("pair_of", CommandKind::Synchronous, pair_of, {"first", "second"});
  const struct {
    std::function<void()> add;
    std::string text;
  } cases[] = {
      {[&] {
         // A repeated name is refused even when its kind and keys differ from the first
         // registration.
         table.add("pair_of", CommandKind::Asynchronous, pair_of, {"a", "b"});
       },
       "command pair_of is registered twice"},
      {[&] { table.add("shell:open", CommandKind::Synchronous, nothing, {"a"}); },
       "invalid command name `shell:open`: use lower-case words joined by _"},
      {[&] { table.add("Nothing", CommandKind::Synchronous, nothing, {"a"}); },
       "invalid command name `Nothing`: use lower-case words joined by _"},
      {[&] { table.add("too_few", CommandKind::Synchronous, pair_of, {"a"}); },
       "command too_few is registered with 1 argument keys for 2 parameters"},
      {[&] {
         // Two keys are given for two parameters, so only the repeated key can be the reason for
         // refusal.
         table.add("same_key", CommandKind::Synchronous, pair_of, {"a", "a"});
       },
       "command same_key names argument a twice"},
  };
  for (const auto& c : cases) {
    try {
      c.add();
      // Reached only when add did not throw.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::logic_error& e) {
      EXPECT_EQ(e.what(), c.text);
    }
  }
  EXPECT_EQ(table.size(), 1u);
}

TEST(CommandTable, ManifestListsKindsAndArgumentKeys) {
  CommandTable table;
  table.add("with_state", CommandKind::Asynchronous, with_state, {"maybe"});
  table.add("pair_of", CommandKind::Synchronous, pair_of, {"first", "second"});
  // with_state was added first but is listed second, so the manifest is ordered by name, not by
  // registration. Kinds are written as "sync" and "async".
  EXPECT_EQ(table.manifest(), Json::parse(R"([
    {"name":"pair_of","kind":"sync","arguments":[{"key":"first","optional":false},{"key":"second","optional":false}]},
    {"name":"with_state","kind":"async","arguments":[{"key":"maybe","optional":true}]}])"));
}

TEST(CommandTable, TheApplicationTableDescribesEveryCommand) {
  const Json manifest = command_table().manifest();
  // One manifest entry per registered command; together with the find below, every listed name
  // resolves.
  ASSERT_EQ(manifest.size(), command_table().size());
  std::set<std::string> keyed;
  for (const auto& entry : manifest) {
    const Command* command = command_table().find(entry["name"].get<std::string>());
    ASSERT_NE(command, nullptr);
    for (const auto& a : entry["arguments"])
      keyed.insert(entry["name"].get<std::string>() + "." + a["key"].get<std::string>());
  }
  // A few known keys, camelCase as the interface sends them.
  for (const char* key : {"create_skill.artifactType", "get_version_diff.v2", "scan_root_directory.maxDepth"}) {
    EXPECT_TRUE(keyed.contains(key)) << key;
  }
}

TEST(CommandTable, HarnessPrintsTheManifest) {
  test::TempDir temp;
  const auto out = temp.path() / "manifest.json";
  // The harness's standard output is redirected into a file, and the test requires an exit status
  // of 0.
  const std::string command = std::string(DUNMARROW_HARNESS_PATH) + " manifest > " + out.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  EXPECT_EQ(Json::parse(in), command_table().manifest());
}

TEST(CommandTable, TheInterfacesCopyOfTheManifestIsCurrent) {
  // ui/src/ipc/command-manifest.json is what the wrapper tests check against; regenerate it with
  // `build/dunmarrow-harness manifest > ui/src/ipc/command-manifest.json` after adding a command.
  std::ifstream in(std::string(DUNMARROW_SOURCE_DIR) + "/ui/src/ipc/command-manifest.json");
  // Stops with a clear message rather than handing an empty stream to the parser.
  ASSERT_TRUE(in) << "ui/src/ipc/command-manifest.json is missing";
  EXPECT_EQ(Json::parse(in), command_table().manifest());
}

}  // namespace
}  // namespace dm
