// The user's settings: `config.json` in the application data directory, and the two secrets
// (GitHub token, Anthropic API key) in the Secret Service, the file holding null for both.
// Other features read the settings with `load_app_config`; only the commands here change them,
// and the interface only ever sees `AppConfigView`.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::settings {

struct AppConfig {
  std::optional<std::string> github_token;
  bool session_analyzer_enabled = false;
  std::string prompt_suggester_backend;  // empty in the defaults; "minhash" when a file lacks it
  std::optional<std::string> anthropic_api_key;
  std::vector<std::string> disabled_providers;

  // Not part of the file: set by loading when the Secret Service could not be read, so that a
  // save which did not change that secret leaves the stored item alone instead of removing it.
  bool github_token_unread = false;
  bool anthropic_key_unread = false;
};

struct AppConfigView {
  bool github_token_set = false;
  bool session_analyzer_enabled = false;
  std::string prompt_suggester_backend;
  bool anthropic_key_set = false;
  std::vector<std::string> disabled_providers;
};

void to_json(Json& j, const AppConfigView& v);

// The prefix every Anthropic API key starts with.
inline constexpr std::string_view kAnthropicKeyPrefix = "sk-ant-";

// The file's text for these settings: two-space pretty JSON, all members in order, secrets null.
std::string app_config_file_text(const AppConfig& config);
// The settings a file's text describes; none when it is not JSON of the settings' shape.
// Secrets found in the text (files of earlier versions) are kept.
std::optional<AppConfig> parse_app_config(std::string_view text);

// How long a change waits for `config.json.lock` while another process (or command) holds it.
// The lock covers only reading and writing the small settings file, milliseconds even on a slow
// disk, so a wait this long means a stuck holder: the change then fails, naming the lock file.
inline constexpr std::chrono::milliseconds kSettingsLockWait{10000};

// "<data dir>/config.json", creating the folder when missing. Throws CommandError:
// "failed to resolve app_data_dir: {}", or the file system's message.
std::filesystem::path app_config_path(const AppHandle& app);

// The settings, never failing: defaults for a missing, unreadable or malformed file (one larger
// than kMaxWholeFileBytes is unreadable, and logged with that reason); then the secrets from the
// Secret Service, where it holds them.
AppConfig load_app_config(const AppHandle& app);
// The same for a known data directory (for code that holds AppState rather than the handle).
AppConfig load_app_config_at(const std::filesystem::path& app_data_dir);

// Secrets into the Secret Service (an absent one's item removed), then the file through the
// atomic write with mode 0600. Throws CommandError with the store's or the write's message; a
// failure to restrict the permissions afterwards is only logged.
void save_app_config(const AppHandle& app, const AppConfig& config);

AppConfigView app_config_view(const AppConfig& config);

AppConfigView get_app_config(const AppHandle& app);
// The changing commands: each asks the Secret Service first (reading both secrets, storing or
// removing only one the change makes differ from the store), then, holding config.json.lock for
// at most kSettingsLockWait, reads the file again, changes it and writes it. A lock still held by
// another process after that wait fails the change with "could not lock the settings: <lock file>
// was held by another process for 10 s; try again once it is done" (the lock does not say whose).
AppConfigView set_github_token(const AppHandle& app, const std::string& token);
AppConfigView clear_github_token(const AppHandle& app);
AppConfigView set_session_analyzer_enabled(const AppHandle& app, bool enabled);
AppConfigView set_prompt_suggester_backend(const AppHandle& app, const std::string& backend);
AppConfigView set_anthropic_key(const AppHandle& app, const std::string& key);
AppConfigView clear_anthropic_key(const AppHandle& app);
AppConfigView set_provider_enabled(const AppHandle& app, const std::string& id, bool enabled);

void register_config_commands(CommandTable& table);

}  // namespace dm::settings
