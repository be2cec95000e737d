// Test support: a throwaway HOME and data folder per test, a recording host, and a helper
// that calls commands through the real command table.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_handle.h"
#include "app/command_table.h"

namespace dm::test {

// A fresh temporary folder, removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Records emitted events; runs asynchronous commands on its own runtime.
class RecordingHost : public AppHandle {
 public:
  ~RecordingHost() override { jobs().stop_all(); }
  void emit(std::string_view event, const Json& payload) override;
  Runtime& runtime() override { return runtime_; }
  std::vector<std::pair<std::string, Json>> events();

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
  Runtime runtime_{2, 1};
};

// An environment without folders holding only the given DUNMARROW_* settings.
Environment with_settings(std::initializer_list<std::pair<const std::string, std::string>> settings);

// A file's whole content as bytes, read with the standard library (empty when it cannot be
// read), and a file written with them, its folders made first: a test's own view of the disk,
// never through the code under test.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// Every entry under a folder (links not followed), as relative paths, sorted: a test's view of
// "nothing was left behind" or of two copies being alike.
std::vector<std::string> tree(const std::filesystem::path& root);

// Gives the host its own environment (a throwaway home, data folder and config folder) and
// runs the set-up hook. The process environment is left alone.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets one DUNMARROW_* setting (an empty value unsets it) and hands the host and its state
  // the rebuilt environment; callable before or after set-up, between commands.
  void with_setting(const std::string& name, const std::string& value);
  // The environment the fixture hands the host: its folders and the settings given so far.
  Environment environment() const;
  // Hands the host and its state `env` (a test that changes a folder); between commands.
  void use_environment(Environment env);

  // Calls a command through the real table and waits for its outcome.
  Outcome call(const std::string& name, Json args = Json::object());
  // Calls and expects success; returns the result.
  Json ok(const std::string& name, Json args = Json::object());
  // Calls and expects failure; returns the error text.
  std::string err(const std::string& name, Json args = Json::object());

  AppState& state() { return *host_.state(); }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const;

  TempDir temp_;
  std::filesystem::path home_;
  RecordingHost host_;

 private:
  std::map<std::string, std::string, std::less<>> settings_;
  // Environments replaced while the host ran: a job may still hold a reference to one.
  std::vector<std::shared_ptr<const Environment>> replaced_;
};

// Sets (or unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Captures log lines written while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string_view filter);
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(std::string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A file of `size` bytes that takes no room on disk (a hole, as `truncate -s` makes), with its
// folders: a huge file for the limits on reading one.
void make_sparse_file(const std::filesystem::path& path, uint64_t size);

// How far this process's resident memory rose above where it stood at construction: the peak
// (/proc's VmHWM, reset then through clear_refs) less the resident size at that moment.
class PeakMemoryGrowth {
 public:
  PeakMemoryGrowth();
  uint64_t bytes() const;

 private:
  uint64_t start_ = 0;
};

}  // namespace dm::test
