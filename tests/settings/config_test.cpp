// Settings round trips through the real Secret Service: run the tests inside
// scripts/with-keyring.sh, which provides an unlocked gnome-keyring on a private session bus.
#include "settings/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "platform/secret_store.h"
#include "support/test_env.h"
#include "util/files.h"
#include "util/unique_fd.h"

namespace dm {
namespace {

constexpr const char* kToken = "ghp_Tok3nText4fd91";
constexpr const char* kKey = "sk-ant-api03-Key7b2e";

class ConfigTest : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    try {
      store().lookup("probe");
    } catch (const SecretStoreError& e) {
      FAIL() << "no Secret Service (" << e.what() << "): run the tests through scripts/with-keyring.sh";
    }
  }

  std::filesystem::path config_file() const { return data_dir() / "config.json"; }
  SecretStore store() const { return SecretStore(config_file().string()); }
  std::string file_text() const { return read_regular_file(config_file()); }
  void write_file(const std::string& text) const { std::ofstream(config_file()) << text; }

  Json view(bool token, bool analytics, const std::string& backend, bool key, std::vector<std::string> disabled = {}) {
    return Json{{"github_token_set", token},
                {"session_analyzer_enabled", analytics},
                {"prompt_suggester_backend", backend},
                {"anthropic_key_set", key},
                {"disabled_providers", disabled}};
  }
};

TEST_F(ConfigTest, MissingFileGivesDefaultsAndWritesNothing) {
  EXPECT_EQ(ok("get_app_config"), view(false, false, "minhash", false));
  const settings::AppConfig loaded = settings::load_app_config(host_);
  EXPECT_EQ(loaded.prompt_suggester_backend, "");
  EXPECT_FALSE(loaded.github_token);
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST_F(ConfigTest, TokenGoesToTheKeyringAndNeverIntoTheFileOrLogs) {
  test::LogCapture logs("trace");
  EXPECT_EQ(ok("set_github_token", {{"token", std::string("  ") + kToken + " \n"}}),
            view(true, false, "minhash", false));
  EXPECT_EQ(ok("set_anthropic_key", {{"key", std::string(" ") + kKey + " "}}), view(true, false, "minhash", true));

  EXPECT_EQ(store().lookup("github_token"), kToken);
  EXPECT_EQ(store().lookup("anthropic_api_key"), kKey);
  EXPECT_EQ(file_text(),
            "{\n"
            "  \"github_token\": null,\n"
            "  \"session_analyzer_enabled\": false,\n"
            "  \"prompt_suggester_backend\": \"\",\n"
            "  \"anthropic_api_key\": null,\n"
            "  \"disabled_providers\": []\n"
            "}");
  struct stat st {};
  ASSERT_EQ(stat(config_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600);

  const settings::AppConfig loaded = settings::load_app_config(host_);
  EXPECT_EQ(loaded.github_token, kToken);
  EXPECT_EQ(loaded.anthropic_api_key, kKey);
  EXPECT_EQ(settings::load_app_config_at(data_dir()).github_token, kToken);  // the AppState route finds the same items
  EXPECT_EQ(ok("get_app_config"), view(true, false, "minhash", true));

  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.find("Tok3nText"), std::string::npos) << line;
    EXPECT_EQ(line.find("Key7b2e"), std::string::npos) << line;
  }
}

TEST_F(ConfigTest, BlankOrEmptyValuesClearTheSecrets) {
  ok("set_github_token", {{"token", kToken}});
  ok("set_anthropic_key", {{"key", kKey}});
  EXPECT_EQ(ok("set_github_token", {{"token", "  \t "}}), view(false, false, "minhash", true));
  EXPECT_FALSE(store().lookup("github_token"));
  EXPECT_EQ(ok("set_anthropic_key", {{"key", ""}}), view(false, false, "minhash", false));
  EXPECT_FALSE(store().lookup("anthropic_api_key"));

  ok("set_github_token", {{"token", kToken}});
  ok("set_anthropic_key", {{"key", kKey}});
  EXPECT_EQ(ok("clear_github_token"), view(false, false, "minhash", true));
  EXPECT_EQ(ok("clear_anthropic_key"), view(false, false, "minhash", false));
  EXPECT_FALSE(store().lookup("github_token"));
  EXPECT_FALSE(store().lookup("anthropic_api_key"));
}

TEST_F(ConfigTest, SecretsOfOtherSettingsFilesAreSeparate) {
  ok("set_github_token", {{"token", kToken}});
  test::TempDir other;
  EXPECT_FALSE(settings::load_app_config_at(other.path()).github_token);
  EXPECT_FALSE(SecretStore((other.path() / "config.json").string()).lookup("github_token"));
}

TEST_F(ConfigTest, BackendIsTrimmedLowerCasedAndChecked) {
  EXPECT_EQ(ok("set_prompt_suggester_backend", {{"backend", "  EmBeddings \n"}}),
            view(false, false, "embeddings", false));
  EXPECT_NE(file_text().find("\"prompt_suggester_backend\": \"embeddings\""), std::string::npos);
  EXPECT_EQ(ok("set_prompt_suggester_backend", {{"backend", "MINHASH"}}), view(false, false, "minhash", false));

  const std::pair<std::string, std::string> refused[] = {
      {" BERT ", "bert"}, {"", ""}, {"min hash", "min hash"}, {"\xC3\x89MBEDDINGS", "\xC3\xA9mbeddings"}};
  for (const auto& [input, shown] : refused) {
    EXPECT_EQ(err("set_prompt_suggester_backend", {{"backend", input}}),
              "unknown prompt_suggester_backend '" + shown + "', expected 'minhash' or 'embeddings'");
  }
  EXPECT_NE(file_text().find("\"prompt_suggester_backend\": \"minhash\""), std::string::npos);
}

TEST_F(ConfigTest, AnthropicKeyNeedsItsPrefix) {
  for (const char* bad : {"sk-live-123", "SK-ANT-123", "sk-ant", " x sk-ant-1"}) {
    EXPECT_EQ(err("set_anthropic_key", {{"key", bad}}),
              "that does not look like an Anthropic API key: expected it to start with 'sk-ant-'")
        << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(config_file()));
  EXPECT_FALSE(store().lookup("anthropic_api_key"));
}

TEST_F(ConfigTest, SecretsWithControlCharactersAreRefused) {
  for (const char* bad : {"ghp_abc\ndef", "ghp_abc\rX-Injected: 1", "ghp\x7f"}) {
    EXPECT_EQ(err("set_github_token", {{"token", bad}}), "the GitHub token holds a control character");
  }
  EXPECT_EQ(err("set_github_token", {{"token", std::string("ghp_\0x", 6)}}),
            "the GitHub token holds a control character");
  EXPECT_EQ(err("set_anthropic_key", {{"key", "sk-ant-1\n2"}}), "the API key holds a control character");
  EXPECT_FALSE(store().lookup("github_token"));
  EXPECT_FALSE(store().lookup("anthropic_api_key"));
  // Blanks around a pasted token are still trimmed away.
  EXPECT_EQ(ok("set_github_token", {{"token", "  ghp_fine\n"}})["github_token_set"], true);
}

TEST_F(ConfigTest, AnalyticsSwitch) {
  EXPECT_EQ(ok("set_session_analyzer_enabled", {{"enabled", true}}), view(false, true, "minhash", false));
  EXPECT_TRUE(settings::load_app_config(host_).session_analyzer_enabled);
  EXPECT_EQ(ok("set_session_analyzer_enabled", {{"enabled", false}}), view(false, false, "minhash", false));
  EXPECT_EQ(
      err("set_session_analyzer_enabled", {{"enabled", "yes"}}),
      "invalid args `enabled` for command `set_session_analyzer_enabled`: invalid type: string \"yes\", expected a "
      "boolean");
}

TEST_F(ConfigTest, ProviderListStaysSortedAndUnique) {
  EXPECT_EQ(ok("set_provider_enabled", {{"id", "  Cursor "}, {"enabled", false}}),
            view(false, false, "minhash", false, {"cursor"}));
  EXPECT_EQ(ok("set_provider_enabled", {{"id", "cursor"}, {"enabled", false}}),
            view(false, false, "minhash", false, {"cursor"}));
  ok("set_provider_enabled", {{"id", "claude"}, {"enabled", false}});
  EXPECT_EQ(settings::load_app_config(host_).disabled_providers, (std::vector<std::string>{"claude", "cursor"}));
  EXPECT_EQ(ok("set_provider_enabled", {{"id", "CURSOR"}, {"enabled", true}}),
            view(false, false, "minhash", false, {"claude"}));
  // Enabling one that is not disabled changes nothing.
  EXPECT_EQ(ok("set_provider_enabled", {{"id", "windsurf"}, {"enabled", true}}),
            view(false, false, "minhash", false, {"claude"}));

  // A hand-edited, unsorted list with duplicates comes back sorted and unique after any change.
  write_file(R"({"disabled_providers": ["windsurf", "cursor", "windsurf", "aider"]})");
  EXPECT_EQ(ok("set_provider_enabled", {{"id", "gemini"}, {"enabled", false}}),
            view(false, false, "minhash", false, {"aider", "cursor", "gemini", "windsurf"}));
}

TEST_F(ConfigTest, ProviderIdIsChecked) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "provider id is required"},
      {" \t\n", "provider id is required"},
      {"nope", "unknown provider id: nope"},
      {"  NoPe ", "unknown provider id: nope"},
      {"\xC3\x9C"
       "BER",
       "unknown provider id: \xC3\xBC"
       "ber"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(err("set_provider_enabled", {{"id", id}, {"enabled", false}}), text);
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST_F(ConfigTest, RefusalsHappenBeforeAnythingIsReadOrWritten) {
  // Without any usable data folder a changing command that reached the settings would fail with
  // the path error; a refused argument reports its own text instead.
  const auto environment = host_.shared_environment();
  host_.set_environment(std::make_shared<const Environment>());  // no home, no data folder
  EXPECT_EQ(err("set_provider_enabled", {{"id", "nope"}, {"enabled", false}}), "unknown provider id: nope");
  EXPECT_EQ(err("set_provider_enabled", {{"id", ""}, {"enabled", false}}), "provider id is required");
  EXPECT_EQ(err("set_anthropic_key", {{"key", "bad"}}).find("does not look like"), 5u);
  EXPECT_EQ(err("set_prompt_suggester_backend", {{"backend", "x"}}).rfind("unknown prompt_suggester_backend", 0), 0u);
  // A valid change then fails on the folder, and reading falls back to the defaults.
  EXPECT_EQ(err("set_session_analyzer_enabled", {{"enabled", true}}).rfind("failed to resolve app_data_dir: ", 0), 0u);
  EXPECT_EQ(ok("get_app_config"), view(false, false, "minhash", false));
  host_.set_environment(environment);

  // And with a folder: a refusal leaves file and keyring as they were.
  ok("set_github_token", {{"token", kToken}});
  const std::string before = file_text();
  err("set_anthropic_key", {{"key", "nope"}});
  err("set_provider_enabled", {{"id", "nope"}, {"enabled", false}});
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(store().lookup("github_token"), kToken);
}

TEST_F(ConfigTest, HandWrittenAndBrokenFiles) {
  write_file(R"({"session_analyzer_enabled": true, "unknown_member": 5})");
  EXPECT_EQ(ok("get_app_config"), view(false, true, "minhash", false));
  EXPECT_EQ(settings::load_app_config(host_).prompt_suggester_backend, "minhash");  // a file without it: "minhash"

  // Not JSON, or JSON of another shape: the defaults, and the next save replaces the file.
  for (const char* broken :
       {"{not json", "[]", R"({"session_analyzer_enabled": "yes"})", R"({"disabled_providers": "cursor"})",
        R"({"disabled_providers": [1]})", R"({"github_token": 5})", R"({"prompt_suggester_backend": null})"}) {
    write_file(broken);
    EXPECT_EQ(ok("get_app_config"), view(false, false, "minhash", false)) << broken;
  }
  ok("set_session_analyzer_enabled", {{"enabled", true}});
  EXPECT_EQ(Json::parse(file_text())["session_analyzer_enabled"], true);
  EXPECT_EQ(Json::parse(file_text())["prompt_suggester_backend"], "");
  EXPECT_FALSE(Json::parse(file_text()).contains("unknown_member"));
}

TEST_F(ConfigTest, TokenFromAnEarlierFileIsUsedThenMovedToTheKeyring) {
  write_file(std::string(R"({"github_token": ")") + kToken + R"(", "anthropic_api_key": ")" + kKey +
             R"(", "prompt_suggester_backend": "embeddings"})");
  EXPECT_EQ(ok("get_app_config"), view(true, false, "embeddings", true));
  EXPECT_EQ(settings::load_app_config(host_).github_token, kToken);
  EXPECT_FALSE(store().lookup("github_token"));  // reading moves nothing

  ok("set_session_analyzer_enabled", {{"enabled", true}});
  EXPECT_EQ(store().lookup("github_token"), kToken);
  EXPECT_EQ(store().lookup("anthropic_api_key"), kKey);
  const Json file = Json::parse(file_text());
  EXPECT_TRUE(file["github_token"].is_null());
  EXPECT_TRUE(file["anthropic_api_key"].is_null());
  EXPECT_EQ(file_text().find(kToken), std::string::npos);
  EXPECT_EQ(ok("get_app_config"), view(true, true, "embeddings", true));
}

TEST_F(ConfigTest, KeyringValueWinsOverAnOldFileValue) {
  store().store("github_token", "test", "from-keyring");
  write_file(R"({"github_token": "from-file"})");
  EXPECT_EQ(settings::load_app_config(host_).github_token, "from-keyring");
}

TEST_F(ConfigTest, SaveLeavesAnUnreadSecretAlone) {
  // When the keyring could not be read at load time, a save that did not touch a secret must not
  // remove its stored item.
  store().store("github_token", "test", kToken);
  settings::AppConfig config;
  config.github_token_unread = true;
  config.session_analyzer_enabled = true;
  settings::save_app_config(host_, config);
  EXPECT_EQ(store().lookup("github_token"), kToken);

  config.github_token_unread = false;  // a read that worked and found none: the item goes
  settings::save_app_config(host_, config);
  EXPECT_FALSE(store().lookup("github_token"));
}

// A settings file above the limit of a read whole is never read in: the defaults, with the
// reason logged, and the next change replaces it like any broken file.
TEST_F(ConfigTest, AHugeSettingsFileGivesTheDefaultsUnread) {
  test::make_sparse_file(config_file(), uint64_t{1} << 30);
  const test::LogCapture logs("warn");
  const test::PeakMemoryGrowth memory;
  EXPECT_EQ(ok("get_app_config"), view(false, false, "minhash", false));
  EXPECT_LT(memory.bytes(), uint64_t{32} << 20) << (memory.bytes() >> 20) << " MiB";
  EXPECT_TRUE(logs.contains("settings file " + config_file().string() +
                            " not read, using the defaults: larger than the 16 MiB a file read whole may hold"));
  ok("set_session_analyzer_enabled", {{"enabled", true}});
  EXPECT_EQ(Json::parse(file_text())["session_analyzer_enabled"], true);
}

// `flock` in a process of its own holding the settings lock, as another instance would.
class SettingsLockHolder {
 public:
  explicit SettingsLockHolder(const std::filesystem::path& lock_file) : lock_file_(lock_file) {
    const std::string path = lock_file.string();
    const char* argv[] = {"flock", path.c_str(), "sleep", "120", nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = posix_spawnp(&pid_, "flock", nullptr, &attributes, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw std::runtime_error("cannot run flock");
    while (!held_elsewhere()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~SettingsLockHolder() { release(); }
  SettingsLockHolder(const SettingsLockHolder&) = delete;
  SettingsLockHolder& operator=(const SettingsLockHolder&) = delete;

  void release() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);  // flock and the sleep it started, which holds the lock too
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  bool held_elsewhere() const {
    const UniqueFd fd(::open(lock_file_.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  }

  std::filesystem::path lock_file_;
  pid_t pid_ = -1;
};

// Another process that keeps the settings lock makes a change give up after a bounded wait,
// saying which file is held; the file stays as it was.
TEST_F(ConfigTest, AChangeGivesUpOnALockHeldElsewhere) {
  ok("set_prompt_suggester_backend", {{"backend", "embeddings"}});
  const std::string before = file_text();
  const std::filesystem::path lock_file = data_dir() / "config.json.lock";
  const SettingsLockHolder holder(lock_file);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(err("set_session_analyzer_enabled", {{"enabled", true}}),
            "could not lock the settings: " + lock_file.string() +
                " was held by another process for 10 s; try again once it is done");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, settings::kSettingsLockWait);
  EXPECT_LT(waited, settings::kSettingsLockWait + std::chrono::seconds(20));
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(ok("get_app_config"), view(false, false, "embeddings", false));  // reading takes no lock
}

// The Secret Service is asked before the lock is taken, never while it is held: with the lock
// held elsewhere, a new token is already in the keyring while the change waits for the file.
TEST_F(ConfigTest, TheKeyringIsNotAskedUnderTheSettingsLock) {
  SettingsLockHolder holder(data_dir() / "config.json.lock");
  auto change = std::async(std::launch::async, [&] { return settings::set_github_token(host_, kToken); });
  // The change waits for the lock until the holder lets go, so the token reaches the keyring
  // meanwhile or never: keep looking for as long as the change waits, however slow the keyring.
  while (store().lookup("github_token") != kToken &&
         change.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout) {
  }
  EXPECT_EQ(store().lookup("github_token"), kToken);
  EXPECT_EQ(change.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);  // still waiting
  holder.release();
  const settings::AppConfigView view = change.get();
  EXPECT_TRUE(view.github_token_set);
  EXPECT_TRUE(Json::parse(file_text())["github_token"].is_null());
}

// Two changes of different settings at once, from two threads: both land, and a change of a
// plain setting writes no secret back over a token stored meanwhile.
TEST_F(ConfigTest, ConcurrentChangesKeepEachOther) {
  ok("set_github_token", {{"token", "ghp_first"}});
  std::vector<std::future<settings::AppConfigView>> changes;
  for (int i = 0; i < 8; ++i) {
    changes.push_back(std::async(std::launch::async, [&, i] {
      if (i == 0) return settings::set_github_token(host_, kToken);
      if (i % 2 == 0)
        return settings::set_provider_enabled(host_, i == 2 ? "cursor" : i == 4 ? "windsurf" : "aider", false);
      return settings::set_session_analyzer_enabled(host_, true);
    }));
  }
  for (auto& c : changes) c.get();
  EXPECT_EQ(store().lookup("github_token"), kToken);
  EXPECT_EQ(settings::load_app_config(host_).disabled_providers,
            (std::vector<std::string>{"aider", "cursor", "windsurf"}));
  EXPECT_TRUE(settings::load_app_config(host_).session_analyzer_enabled);
}

}  // namespace
}  // namespace dm
