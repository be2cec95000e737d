#include "util/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/test_env.h"
#include "util/log.h"

namespace dm {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LogFile : public ::testing::Test {
 protected:
  void TearDown() override {
    log::close_log_file();
    log::set_filter("");
  }
  test::TempDir dir_;
  fs::path path_ = dir_.path() / "state" / "dunmarrow" / "dunmarrow.log";
};

TEST_F(LogFile, WarningsReachTheFileWhateverTheFilterAndTheFilterAddsTheRest) {
  log::set_filter("");  // errors only on the terminal
  log::open_log_file(path_);
  struct stat st {};
  ASSERT_EQ(stat(path_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);

  log::warn(log::target::db, "a warning for the file");
  log::info(log::target::db, "an info line nobody asked for");
  log::set_filter("info");
  log::info(log::target::db, "an info line the filter asked for");
  log::close_log_file();

  const std::string text = slurp(path_);
  EXPECT_NE(text.find("warning vellomar_lib::db] a warning for the file"), std::string::npos) << text;
  EXPECT_EQ(text.find("nobody asked for"), std::string::npos) << text;
  EXPECT_NE(text.find("an info line the filter asked for"), std::string::npos) << text;
}

TEST_F(LogFile, SecretsNeverReachTheFile) {
  log::open_log_file(path_);
  const char* secrets[] = {"ghp_0123456789abcdefABCDEF0123456789abcd", "github_pat_11AAAAAAA0_bbbbbbbbbbbbbbbbb",
                           "sk-ant-api03-ZZZZZZZZZZZZZZZZZZ-zz", "eyJhbGciOiJIUzI1NiJ9.payload.sig", "s3rv3t0k3n"};
  log::error(log::target::commands_config, "token {} rejected", secrets[0]);
  log::error(log::target::commands_config, "fine-grained {} rejected", secrets[1]);
  log::warn(log::target::commands_config, "key '{}' refused", secrets[2]);
  log::warn(log::target::platform_http, "Authorization: Bearer {} expired", secrets[3]);
  log::warn(log::target::harness_serve, "GET /?token={}&x=1 refused", secrets[4]);
  log::close_log_file();
  const std::string text = slurp(path_);
  for (const char* secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  // The lines themselves are there, with the credential masked.
  EXPECT_NE(text.find("token ghp_[masked] rejected"), std::string::npos) << text;
  EXPECT_NE(text.find("Bearer [masked] expired"), std::string::npos) << text;
  EXPECT_NE(text.find("?token=[masked]&x=1"), std::string::npos) << text;
}

TEST_F(LogFile, MaskingLeavesOrdinaryWordsAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"could not read github_token from the secret service", "could not read github_token from the secret service"},
      {"the token expired", "the token expired"},
      {"api_key=abc123 next", "api_key=[masked] next"},
      {"skipped: no ghp_ here", "skipped: no ghp_ here"},
      {"x-ghp_notatoken", "x-ghp_notatoken"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(log::mask_secrets(in), out) << in;
}

TEST_F(LogFile, RotatesAtItsSizeAndKeepsTheLastLines) {
  log::open_log_file(path_, 4096, 2);
  for (int i = 0; i < 400; ++i) log::warn(log::target::db, "line {} of a long run of warnings", i);
  log::close_log_file();
  EXPECT_LE(fs::file_size(path_), 4096u);
  EXPECT_TRUE(fs::exists(path_.parent_path() / "dunmarrow.1.log"));
  EXPECT_TRUE(fs::exists(path_.parent_path() / "dunmarrow.2.log"));
  EXPECT_FALSE(fs::exists(path_.parent_path() / "dunmarrow.3.log"));

  const auto last = log::last_log_lines(path_, 3);
  ASSERT_EQ(last.size(), 3u);
  EXPECT_NE(last[2].find("line 399 of"), std::string::npos) << last[2];
  EXPECT_NE(last[0].find("line 397 of"), std::string::npos) << last[0];
  EXPECT_TRUE(log::last_log_lines(dir_.path() / "missing.log", 3).empty());
}

TEST(LogFilePath, StateHomeOrTheHomeFolder) {
  const Environment env = Environment::for_home("/home/u");
  ::setenv("XDG_STATE_HOME", "/srv/state", 1);
  EXPECT_EQ(log::log_file_path(env), fs::path("/srv/state/dunmarrow/dunmarrow.log"));
  ::setenv("XDG_STATE_HOME", "relative/state", 1);
  EXPECT_EQ(log::log_file_path(env), fs::path("/home/u/.local/state/dunmarrow/dunmarrow.log"));
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(log::log_file_path(env), fs::path("/home/u/.local/state/dunmarrow/dunmarrow.log"));
  EXPECT_EQ(log::log_file_path(Environment{}), std::nullopt);
}

}  // namespace
}  // namespace dm
