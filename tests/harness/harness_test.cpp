// Drives the real harness executable as a child process on a throwaway home.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>

#include "support/test_env.h"
#include "util/json.h"

namespace dm {
namespace {

// Runs the harness executable as a child process under a throwaway HOME and checks its exit codes,
// stdout and stderr. run_harness builds a single shell command that passes stdin, stdout and
// stderr through files next to the home folder, so each call overwrites the previous call's files.
// run_in_parallel instead writes a bash script that starts several copies in the background, waits
// for all of them, and collects each one's exit code and output from per-run files. The tests
// cover one-shot invoke, the line-based repl, several processes sharing one data folder, start-up
// failures, logging, the Secret Service message and which libraries get loaded.
struct HarnessRun {
  int status;
  std::string out, err;
};

// Runs the harness with `args`, feeding `input` on stdin, with HOME set to `home`.
HarnessRun run_harness(const std::filesystem::path& home, const std::vector<std::string>& args,
                       const std::string& input = "", const std::string& extra_env = "") {
  // The three files sit beside the home folder, not inside it, so they never appear in the data
  // folder that the tests inspect.
  const auto out_file = home.parent_path() / "out.txt";
  const auto err_file = home.parent_path() / "err.txt";
  const auto in_file = home.parent_path() / "in.txt";
  // The input file is written even when it is empty, because the command always redirects stdin
  // from it.
  std::ofstream(in_file) << input;
  // Unsetting XDG_DATA_HOME makes the harness derive its data folder from HOME, under
  // .local/share. extra_env is pasted in unquoted after HOME, so it can hold several assignments.
  // A later "HOME=" in it overrides the one before it, which StartUpFailureIsFatalWithItsMessage
  // relies on.
  std::string command =
      "env -u XDG_DATA_HOME HOME='" + home.string() + "' " + extra_env + " '" DUNMARROW_HARNESS_PATH "'";
  for (const auto& a : args) {
    std::string quoted;
    // Each argument is wrapped in single quotes, and every embedded quote becomes '\'' (close,
    // escaped quote, reopen). For example, a'b becomes 'a'\''b', so the shell passes it through as
    // a single argument.
    for (char ch : a) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    command += " '" + quoted + "'";
  }
  command += " <'" + in_file.string() + "' >'" + out_file.string() + "' 2>'" + err_file.string() + "'";
  // std::system returns a wait status rather than an exit code. It has to be decoded with
  // WIFEXITED and WEXITSTATUS.
  const int raw = std::system(command.c_str());
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // A child that was killed by a signal, rather than exiting, is reported as -1, which no test
  // expects.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out_file), slurp(err_file)};
}

// Each test gets a fresh temporary directory with an empty "home" inside it. HarnessRun's files
// live beside that home, in the same directory.
class Harness : public ::testing::Test {
 protected:
  // The home must exist before the harness runs, because the harness only creates the data folder
  // beneath it.
  void SetUp() override { std::filesystem::create_directories(home_); }
  test::TempDir dir_;
  std::filesystem::path home_ = dir_.path() / "home";
};

TEST_F(Harness, InvokePrintsResultsAndErrors) {
  const HarnessRun created = run_harness(
      home_, {"invoke", "create_skill",
              R"({"name":"Via harness","description":"d","body":"b","platforms":[],"triggers":[],"tags":[]})"});
  ASSERT_EQ(created.status, 0) << created.err;
  const Json skill = Json::parse(created.out);
  EXPECT_EQ(skill["name"], "Via harness");
  // Exactly one newline means the result is printed as a single line of JSON.
  EXPECT_EQ(std::count(created.out.begin(), created.out.end(), '\n'), 1);
  // The first successful command creates the database under HOME's data folder.
  EXPECT_TRUE(std::filesystem::exists(home_ / ".local/share/com.fenwoldry.vellomar/vellomar.db"));

  const HarnessRun listed = run_harness(home_, {"invoke", "list_skills"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(Json::parse(listed.out)[0]["id"], skill["id"]);

  const HarnessRun missing = run_harness(home_, {"invoke", "get_skill", "{}"});
  EXPECT_EQ(missing.status, 1);
  // Bad arguments go to stderr with exit 1, and stdout stays empty.
  EXPECT_EQ(missing.err, "invalid args `id` for command `get_skill`: command get_skill missing required key id\n");
  EXPECT_TRUE(missing.out.empty());

  const HarnessRun unknown = run_harness(home_, {"invoke", "nope"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Command nope not found\n");
}

// Each argument list below is a usage error: no subcommand, invoke without a command, an unknown
// subcommand, and argument text that is malformed, has an out-of-range number, or nests 1000
// levels deep. All of them must exit 2, unlike the exit 1 given for a command's own failure.
TEST_F(Harness, UsageErrorsExitTwo) {
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"invoke"},
                                                                {"bogus"},
                                                                {"invoke", "list_skills", "{broken"},
                                                                {"invoke", "get_skill", R"({"id":1e999999})"},
                                                                {"invoke", "get_skill", std::string(1000, '[')}}) {
    EXPECT_EQ(run_harness(home_, args).status, 2);
  }
}

// The repl reads one "command json" line at a time and answers with "ok <json>" or "err <json
// string>". The nine input lines include one blank line, which gets no answer, so eight lines of
// output are expected. Bad lines produce err answers while the process keeps going and still exits
// 0.
TEST_F(Harness, ReplAnswersEachLine) {
  const HarnessRun run =
      run_harness(home_, {"repl"},
                  "list_skills\n"
                  "create_skill "
                  "{\"name\":\"R\",\"description\":\"d\",\"body\":\"b\",\"platforms\":[],\"triggers\":[],\"tags\":[]}\n"
                  "get_skill {\"id\":5}\n"
                  "\n"
                  "list_skills_by_type {\"artifactType\":\"skill\"}\n"
                  "get_skill {broken\n"
                  "get_skill {\"id\":1e999999}\n"
                  "dismiss_check {\"projectPath\":" +
                      std::string(100000, '[') + std::string(100000, ']') +
                      ",\"ruleId\":\"x\"}\n"
                      "list_skills\n");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Eight answers: the blank line is skipped, and every other line, including the malformed ones,
  // gets exactly one answer.
  ASSERT_EQ(lines.size(), 8u) << run.out;
  EXPECT_EQ(lines[0], "ok []");
  EXPECT_EQ(lines[1].rfind("ok {\"id\":", 0), 0u);
  // An id of 5 parses as JSON but has the wrong type, so it fails at argument decoding rather than
  // JSON parsing.
  EXPECT_EQ(lines[2],
            "err \"invalid args `id` for command `get_skill`: invalid type: integer `5`, expected a string\"");
  // list_skills_by_type sees the skill created two lines earlier, so state carries across lines
  // within one process.
  EXPECT_EQ(lines[3].rfind("ok [{", 0), 0u);
  EXPECT_EQ(lines[4].rfind("err \"invalid JSON arguments for command `get_skill`", 0), 0u);
  // A number out of range and nesting past the bound are refused like any bad text, and the
  // lines after them are still answered.
  EXPECT_EQ(lines[5], "err \"invalid JSON arguments for command `get_skill`: number overflow parsing '1e999999'\"");
  EXPECT_EQ(lines[6],
            "err \"invalid JSON arguments for command `dismiss_check`: arrays and objects nest deeper than 256 "
            "levels\"");
  EXPECT_EQ(lines[7].rfind("ok [{", 0), 0u);
}

// Several harness processes on one data folder at once, started by one shell so they really
// overlap; each writes its exit status and its error text to files of its own.
struct ParallelRuns {
  // Indexed like the runs. status is -1 when a run's .rc file is empty.
  std::vector<int> status;
  std::vector<std::string> out, err;
};

// `inputs`, when given, names each run's own standard input instead of `input`.
ParallelRuns run_in_parallel(const std::filesystem::path& home, const std::vector<std::vector<std::string>>& runs,
                             const std::string& input = "", const std::vector<std::filesystem::path>& inputs = {}) {
  // All generated files (script, shared input, pN.out/.err/.rc) go beside the home, one set per
  // run index i.
  const auto dir = home.parent_path();
  std::ofstream(dir / "parallel-in.txt") << input;
  std::string script;
  for (size_t i = 0; i < runs.size(); ++i) {
    // The update sweep's events would join the replies of a run longer than its first delay.
    std::string command = "env -u XDG_DATA_HOME DUNMARROW_UPDATE_CHECK_DELAY_SECS=86400 HOME='" + home.string() +
                          "' '" DUNMARROW_HARNESS_PATH "'";
    for (const auto& a : runs[i]) {
      std::string quoted;
      for (char ch : a) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
      command += " '" + quoted + "'";
    }
    const std::string n = std::to_string(i);
    const std::string base = (dir / ("p" + n)).string();
    // With no per-run entry in inputs, a run reads the shared parallel-in.txt written from input.
    const auto in = i < inputs.size() ? inputs[i] : dir / "parallel-in.txt";
    // Each run is a background subshell that writes its own exit code with echo $?. Because of
    // this, the script's final wait only has to collect them, not return their statuses.
    script += "( " + command + " <'" + in.string() + "' >'" + base + ".out' 2>'" + base + ".err'; echo $? >'" + base +
              ".rc' ) & ";
  }
  script += "wait";
  std::ofstream(dir / "parallel.sh") << script << '\n';
  // A bare wait returns 0, so a non-zero result here means the script itself failed, not one of
  // the runs.
  EXPECT_EQ(std::system(("bash '" + (dir / "parallel.sh").string() + "'").c_str()), 0);
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ParallelRuns out;
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::string base = "p" + std::to_string(i);
    const std::string rc = slurp(dir / (base + ".rc"));
    // An .rc file that was never written leaves an empty string, which is mapped to -1 instead of
    // being passed to stoi.
    out.status.push_back(rc.empty() ? -1 : std::stoi(rc));
    out.out.push_back(slurp(dir / (base + ".out")));
    out.err.push_back(slurp(dir / (base + ".err")));
  }
  return out;
}

// Six processes start on a data folder that does not exist yet. Every one must succeed, and a
// later listing must show exactly six skills, one per process.
TEST_F(Harness, ProcessesStartingTogetherOnANewDataFolderMigrateOnce) {
  const std::string create =
      R"({"name":"First start","description":"d","body":"b","platforms":[],"triggers":[],"tags":[]})";
  const ParallelRuns runs = run_in_parallel(
      home_, std::vector<std::vector<std::string>>(6, std::vector<std::string>{"invoke", "create_skill", create}));
  for (size_t i = 0; i < runs.status.size(); ++i)
    EXPECT_EQ(runs.status[i], 0) << "process " << i << ": " << runs.err[i];
  const HarnessRun listed = run_harness(home_, {"invoke", "list_skills"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(Json::parse(listed.out).size(), 6u);
}

TEST_F(Harness, TwoWritingProcessesBothGetEveryCallThrough) {
  // One run first creates the data folder, so the parallel runs contend only on writes and not on
  // first-time setup.
  ASSERT_EQ(run_harness(home_, {"invoke", "list_skills"}).status, 0);  // the data folder exists
  std::string input;
  for (int i = 0; i < 150; ++i) {
    input += "create_skill {\"name\":\"w" + std::to_string(i) +
             "\",\"description\":\"d\",\"body\":\"b\",\"platforms\":[],\"triggers\":[],\"tags\":[]}\n";
    // Deleting a missing id opens a write transaction without changing anything. This doubles the
    // write traffic competing for the database.
    input += "delete_skill {\"id\":\"missing\"}\n";  // a write transaction that changes nothing
  }
  // Both repl processes read the same 300 lines at the same time, against one database.
  const ParallelRuns runs = run_in_parallel(home_, {{"repl"}, {"repl"}}, input);
  for (size_t p = 0; p < 2; ++p) {
    ASSERT_EQ(runs.status[p], 0) << runs.err[p];
    std::istringstream lines(runs.out[p]);
    int created = 0;
    for (std::string line; std::getline(lines, line);) {
      // Any answer that mentions a lock or a busy database counts as a failure, on top of the
      // created count.
      EXPECT_EQ(line.find("locked"), std::string::npos) << line;
      EXPECT_EQ(line.find("busy"), std::string::npos) << line;
      if (line.rfind("ok {\"id\":", 0) == 0) ++created;
    }
    EXPECT_EQ(created, 150) << "process " << p;
  }
}

// Two processes each flip one setting 300 times. Every call must answer ok, the config file must
// still parse, and no temporary file may be left in the data folder.
TEST_F(Harness, TwoProcessesChangingSettingsBothSucceedAndTheFileStaysWhole) {
  ASSERT_EQ(run_harness(home_, {"invoke", "list_skills"}).status, 0);
  std::string input;
  for (int i = 0; i < 300; ++i)
    input += std::string("set_session_analyzer_enabled {\"enabled\":") + (i % 2 ? "true" : "false") + "}\n";
  const ParallelRuns runs = run_in_parallel(home_, {{"repl"}, {"repl"}}, input);
  for (size_t p = 0; p < 2; ++p) {
    ASSERT_EQ(runs.status[p], 0) << runs.err[p];
    std::istringstream lines(runs.out[p]);
    int ok = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("ok ", 0) == 0)
        ++ok;
      else
        ADD_FAILURE() << "process " << p << ": " << line;
    }
    EXPECT_EQ(ok, 300) << "process " << p;
  }
  const auto data = home_ / ".local/share/com.fenwoldry.vellomar";
  std::ifstream in(data / "config.json");
  // The non-throwing parse returns a discarded value for a truncated or garbled file, which the
  // next check rejects.
  const Json config = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  EXPECT_FALSE(config.is_discarded());
  // Both processes end on true, so the file must hold true whichever process wrote last.
  EXPECT_EQ(config.value("session_analyzer_enabled", false), true);
  // A file with that name fragment left in the folder would mean a write that was started and
  // never moved into place.
  for (const auto& e : std::filesystem::directory_iterator(data))
    EXPECT_EQ(e.path().filename().string().find("vellomar-tmp"), std::string::npos) << e.path();
}

// Each process toggles a provider of its own and ends on "disabled": the file must hold both,
// whatever the order in which the processes' changes met. Several trials, since a lost change
// needs the two last changes to overlap.
TEST_F(Harness, TwoProcessesChangingSettingsLoseNoChange) {
  ASSERT_EQ(run_harness(home_, {"invoke", "list_skills"}).status, 0);
  const auto config_file = home_ / ".local/share/com.fenwoldry.vellomar/config.json";
  auto toggles = [](const std::string& id) {
    std::string input;
    // Even i enables and odd i disables. With 200 lines, the last one (i = 199) disables, so each
    // provider ends up in the disabled list.
    for (int i = 0; i < 200; ++i)
      input += R"(set_provider_enabled {"id":")" + id + R"(","enabled":)" + (i % 2 ? "false" : "true") + "}\n";
    return input;
  };
  const auto dir = home_.parent_path();
  // Each process gets its own input file, so the two processes toggle different provider ids.
  std::ofstream(dir / "cursor.txt") << toggles("cursor");
  std::ofstream(dir / "windsurf.txt") << toggles("windsurf");
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    // Every trial starts without a config file, so one trial's result cannot carry into the next.
    std::filesystem::remove(config_file);
    const ParallelRuns runs =
        run_in_parallel(home_, {{"repl"}, {"repl"}}, "", {dir / "cursor.txt", dir / "windsurf.txt"});
    for (size_t p = 0; p < 2; ++p) {
      ASSERT_EQ(runs.status[p], 0) << runs.err[p];
      // 200 answer lines per process: one for each toggle.
      EXPECT_EQ(std::count(runs.out[p].begin(), runs.out[p].end(), '\n'), 200);
      EXPECT_EQ(runs.out[p].find("err "), std::string::npos) << runs.out[p];
    }
    std::ifstream in(config_file);
    const Json config = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    // The array must contain both ids in this order. A change overwritten by the other process
    // would leave only one id.
    EXPECT_EQ(config.value("disabled_providers", Json()), (Json{"cursor", "windsurf"}));
  }
}

TEST_F(Harness, StartUpFailureIsFatalWithItsMessage) {
  // A regular file placed at .local/share blocks creation of the data folder beneath it.
  std::filesystem::create_directories(home_ / ".local");
  std::ofstream(home_ / ".local/share") << "a file where the data folder should be";
  const HarnessRun run = run_harness(home_, {"invoke", "list_skills"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("failed to create app data dir: ", 0), 0u) << run.err;

  // An empty HOME is appended after the real one and overrides it, so the data folder cannot be
  // located at all. This is a different failure from the one above, with a different message
  // prefix.
  const HarnessRun no_home = run_harness(home_, {"invoke", "list_skills"}, "", "HOME=");
  EXPECT_EQ(no_home.status, 1);
  EXPECT_EQ(no_home.err.rfind("failed to get app data dir: ", 0), 0u) << no_home.err;
}

TEST_F(Harness, LogFilterFromTheEnvironment) {
  // By default the migration log lines do not appear on stderr.
  const HarnessRun quiet = run_harness(home_, {"invoke", "list_skills"});
  EXPECT_EQ(quiet.err.find("[migrations]"), std::string::npos);
  // Removing the data folder makes the next run apply the migrations again, so there is a
  // migration line to log.
  std::filesystem::remove_all(home_ / ".local");
  const HarnessRun loud =
      run_harness(home_, {"invoke", "list_skills"}, "", "VELLOMAR_LOG=vellomar_lib::db=info VELLOMAR_LOG_STYLE=never");
  EXPECT_NE(loud.err.find("[migrations] applying 1 (initial_schema)"), std::string::npos) << loud.err;
}

// Without a Secret Service the user learns what to start, not D-Bus's own complaint. (A bus of
// its own is no such case here: the keyring the test set installs is started on demand there.)
TEST_F(Harness, AMissingSecretServiceSaysWhatToDo) {
  // This exact text, and nothing more, must be the whole of stderr.
  const std::string expected =
      "No Secret Service is running (is a keyring such as GNOME Keyring unlocked in this session?)\n";
  struct Case {
    const char* name;
    std::string env;
    std::string wrapper;
  };
  // The single case removes the session bus address and both display variables, so no session bus
  // can be found.
  const std::vector<Case> cases = {
      {"no session bus", "-u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY", ""},
  };
  for (const auto& c : cases) {
    // The output goes to /dev/null and only stderr is kept. The token-setting command needs the
    // secret store, so it must fail with exit 1 and the expected message.
    const std::string command = "env -u XDG_DATA_HOME " + c.env + " HOME='" + home_.string() + "' " + c.wrapper +
                                "'" DUNMARROW_HARNESS_PATH "' invoke set_github_token '{\"token\":\"ghp_notsaved\"}'" +
                                " 2>'" + (dir_.path() / "err.txt").string() + "' >/dev/null";
    const int raw = std::system(command.c_str());
    std::ifstream in(dir_.path() / "err.txt");
    const std::string err(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << c.name;
    EXPECT_EQ(err, expected) << c.name;
  }
}

// The libraries only some commands need stay unloaded for a command that needs none of them: the
// dynamic loader's own report of every file it opens, start-up and dlopen alike.
TEST_F(Harness, AListingLoadsNoneOfTheOnDemandLibraries) {
  // LD_DEBUG=files makes the dynamic loader print a "file=" line to stderr for every library it
  // opens.
  const HarnessRun run = run_harness(home_, {"invoke", "list_skills"}, "", "LD_DEBUG=files");
  ASSERT_EQ(run.status, 0) << run.err;
  // Finding libstdc++ in the output confirms that the loader report is actually present. Without
  // this check, the absence checks below would pass trivially.
  ASSERT_NE(run.err.find("file=libstdc++.so"), std::string::npos) << "no loader report in:\n" << run.err;
  for (const char* library :
       {"libicuuc", "libsecret", "libglib", "libcrypto", "libssl", "libcurl", "libcpp-httplib", "libz.so"}) {
    EXPECT_EQ(run.err.find(std::string("file=") + library), std::string::npos) << library << " was loaded";
  }
}

}  // namespace
}  // namespace dm
