/*
 * Implements the test support declared in the header. AppFixture builds an Environment from its
 * throwaway folder and the settings given so far, hands it to a RecordingHost and runs setup_app.
 * Its commands go through the real command table, and each call blocks on a promise until the
 * command answers. Settings given before SetUp are only stored, while those given afterwards
 * rebuild the environment at once, and every environment it replaces is kept alive. Beside these
 * sit disk helpers, scoped environment variables, log capture through a ring-buffer sink, and
 * memory readings from /proc.
 */
#include "support/test_env.h"

#include <spdlog/sinks/ringbuffer_sink.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "main/registry.h"
#include "main/setup.h"
#include "util/log.h"

namespace dm::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dunmarrow-test-XXXXXX").string();
  // mkdtemp fills in the six X characters of the pattern in place, so the edited pattern is the
  // folder's real name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added back to the top folder first, so remove_all can still succeed
  // after a test took them away. Errors go to `ec` so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void RecordingHost::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), payload);
}

std::vector<std::pair<std::string, Json>> RecordingHost::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

Environment with_settings(std::initializer_list<std::pair<const std::string, std::string>> settings) {
  Environment env;
  for (const auto& [name, value] : settings) env.settings.insert_or_assign(name, value);
  return env;
}

// The delay is set with try_emplace, so a value a test gave through with_setting before SetUp is
// kept.
void AppFixture::SetUp() {
  // The background update sweep would otherwise run 20 s after set-up and add its events to any
  // test slow enough (a loaded machine, a sanitizer build); tests of the sweep set their own delay.
  settings_.try_emplace("DUNMARROW_UPDATE_CHECK_DELAY_SECS", "86400");
  home_ = temp_.path() / "home";
  std::filesystem::create_directories(home_);
  // This relies on home_ being set just above, and set-up runs only once the host has its
  // environment.
  host_.set_environment(std::make_shared<const Environment>(environment()));
  setup_app(host_);
}

void AppFixture::TearDown() {
  // Jobs are stopped before the runtime shuts down.
  host_.jobs().stop_all();
  host_.runtime().shutdown();
}

Environment AppFixture::environment() const {
  Environment env;
  env.home = home_;
  env.data_home = temp_.path() / "data";
  env.config_home = home_ / ".config";
  env.settings = settings_;
  return env;
}

void AppFixture::with_setting(const std::string& name, const std::string& value) {
  settings_.insert_or_assign(name, value);
  if (!home_.empty()) use_environment(environment());  // before SetUp, SetUp applies them
}

void AppFixture::use_environment(Environment env) {
  auto shared = std::make_shared<const Environment>(std::move(env));
  replaced_.push_back(host_.shared_environment());
  host_.set_environment(shared);
  // Before set-up the host may have no state yet, so only the host gets the new environment then.
  if (auto state = host_.state()) state->environment = shared;
}

std::filesystem::path AppFixture::data_dir() const { return temp_.path() / "data" / "com.fenwoldry.vellomar"; }

Outcome AppFixture::call(const std::string& name, Json args) {
  std::promise<Outcome> promise;
  auto future = promise.get_future();
  // The callback holds the promise by reference, which is sound only because future.get() below
  // blocks until the callback has run.
  if (!invoke_handler(command_table(), host_, name, Payload::from_json(std::move(args)),
                      [&](Outcome o) { promise.set_value(std::move(o)); })) {
    // When the table has no such command, the callback is never called, so the not-found refusal
    // is returned without waiting.
    return Outcome::rejected(command_not_found_text(name));
  }
  Outcome outcome = future.get();
  // A result the command wrote as text itself is read back, so cases look at what is sent.
  if (outcome.ok && outcome.value.is_null() && !outcome.text.empty()) outcome.value = Json::parse(outcome.text);
  return outcome;
}

Json AppFixture::ok(const std::string& name, Json args) {
  Outcome o = call(name, std::move(args));
  EXPECT_TRUE(o.ok) << name << " failed: " << o.value.dump();
  return o.value;
}

std::string AppFixture::err(const std::string& name, Json args) {
  Outcome o = call(name, std::move(args));
  EXPECT_FALSE(o.ok) << name << " succeeded: " << o.value.dump();
  // A string error comes back as its text, and any other value comes back as its JSON dump.
  return o.value.is_string() ? o.value.get<std::string>() : o.value.dump();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The old value is copied before setenv, because the pointer getenv returns may not survive the
  // change.
  if (const char* old = getenv(name)) old_ = old;
  value ? setenv(name, value, 1) : unsetenv(name);
}

ScopedEnv::~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

struct LogCapture::Impl {
  // The sink keeps only the last 4096 formatted messages, so older lines drop out of lines() and
  // contains().
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
};

LogCapture::LogCapture(std::string_view filter) : impl_(std::make_unique<Impl>()) {
  // The pattern "%v" keeps the bare message text, so contains() matches what the code logged.
  impl_->sink->set_pattern("%v");
  log::set_filter(filter);
  log::add_sink(impl_->sink);
}

LogCapture::~LogCapture() {
  log::remove_sink(impl_->sink);
  log::set_filter("");
}

std::vector<std::string> LogCapture::lines() const { return impl_->sink->last_formatted(); }

bool LogCapture::contains(std::string_view text) const {
  for (const auto& line : lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::vector<std::string> tree(const std::filesystem::path& root) {
  std::vector<std::string> out;
  // The iterator throws on errors. Sorting makes two trees comparable whatever order the directory
  // lists them in.
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    out.push_back(it->path().lexically_relative(root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void make_sparse_file(const std::filesystem::path& path, uint64_t size) {
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  std::filesystem::resize_file(path, size);
}

namespace {

// A "Vm...:  123 kB" line of /proc/self/status, in bytes.
uint64_t status_bytes(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The key must be followed by ':', so a shorter key never matches a longer one. For "VmRSS:
    // 123 kB", stoull skips the spaces and stops at " kB", giving 123 * 1024 = 125952. A key that
    // is absent gives 0.
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':')
      return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

}  // namespace

PeakMemoryGrowth::PeakMemoryGrowth() {
  std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current resident size
  start_ = status_bytes("VmRSS");
}

uint64_t PeakMemoryGrowth::bytes() const {
  const uint64_t peak = status_bytes("VmHWM");
  // Growth is clamped at zero when the peak stands below the starting size.
  return peak > start_ ? peak - start_ : 0;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace dm::test
