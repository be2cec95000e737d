#include "settings/config.h"

#include <set>
#include <system_error>

#include "app/command_table.h"
#include "app/json_text.h"
#include "platform/secret_store.h"
#include "settings/providers.h"
#include "util/atomic_write.h"
#include "util/errors.h"
#include "util/file_lock.h"
#include "util/files.h"
#include "util/frontmatter.h"
#include "util/log.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace dm::settings {
namespace {

constexpr std::string_view kTokenAccount = "github_token";
constexpr std::string_view kKeyAccount = "anthropic_api_key";
constexpr std::string_view kTokenLabel = "Dunmarrow: GitHub personal access token";
constexpr std::string_view kKeyLabel = "Dunmarrow: Anthropic API key";
constexpr std::string_view kFileName = "config.json";
constexpr std::string_view kLockFileName = "config.json.lock";

// Full Unicode lower-casing, independent of the user's locale.
std::string unicode_lower(std::string_view text) { return unicode_to_lower(text); }

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

SecretStore secret_store_for(const std::filesystem::path& config_path) { return SecretStore(config_path.string()); }

bool read_optional_text(const Json& j, const char* name, std::optional<std::string>& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<AppConfig> read_file(const std::filesystem::path& path) {
  // Missing, unreadable or broken: the defaults. A file that is there but cannot be read (larger
  // than a file read whole may hold, a folder, a FIFO) is logged with the reason.
  const FileRead read = try_read_regular_file(path);
  if (!read.bytes) {
    if (!read.missing())
      log::warn(log::target::commands_config, "settings file {} not read, using the defaults: {}",
                lossy_utf8(path.native()), read.error_text);
    return std::nullopt;
  }
  return parse_app_config(*read.bytes);
}

// What the Secret Service holds for one account, or that it could not be read.
struct StoredSecret {
  std::optional<std::string> value;
  bool unread = false;
};

struct StoredSecrets {
  StoredSecret token;
  StoredSecret key;
};

StoredSecret lookup_secret(const SecretStore& store, std::string_view account) {
  StoredSecret stored;
  try {
    stored.value = store.lookup(account);
  } catch (const SecretStoreError& e) {
    stored.unread = true;
    log::warn(log::target::commands_config, "could not read {} from the secret service: {}", account, e.what());
  }
  return stored;
}

StoredSecrets lookup_secrets(const std::filesystem::path& config_path) {
  const SecretStore store = secret_store_for(config_path);
  return {lookup_secret(store, kTokenAccount), lookup_secret(store, kKeyAccount)};
}

// The secrets from the Secret Service over what the file held; the file's values stand where
// the store holds none or cannot be read.
void merge_secrets(AppConfig& config, const StoredSecrets& stored) {
  if (stored.token.value) config.github_token = stored.token.value;
  if (stored.key.value) config.anthropic_api_key = stored.key.value;
  config.github_token_unread = stored.token.unread;
  config.anthropic_key_unread = stored.key.unread;
}

void save_secret(const SecretStore& store, std::string_view account, std::string_view label,
                 const std::optional<std::string>& value, bool unread) {
  if (value && !value->empty()) {
    store.store(account, label, *value);
  } else if (!unread) {
    store.clear(account);
  }
  // An absent secret whose stored item could not be read when the settings were loaded is
  // left as it is: removing it would lose a token the user never cleared.
}

// Brings one stored item to `wanted`, touching the store only where it differs from what was
// read: a change of another setting writes no secret, so it cannot put back a value that another
// process replaced since. `leave_alone` is the unread mark of a secret the change did not touch.
void reconcile_secret(const SecretStore& store, std::string_view account, std::string_view label,
                      const StoredSecret& stored, const std::optional<std::string>& wanted, bool leave_alone) {
  if (wanted && !wanted->empty()) {
    if (stored.unread || stored.value != wanted) store.store(account, label, *wanted);
  } else if (!leave_alone && (stored.unread || stored.value)) {
    store.clear(account);
  }
}

// The file through the atomic write, owner-only.
void write_settings_file(const std::filesystem::path& path, const AppConfig& config) {
  try {
    atomic_write(path, app_config_file_text(config), 0600);
  } catch (const AtomicWriteError& e) {
    throw CommandError(e.what());
  }
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  if (ec) log::warn(log::target::commands_config, "could not chmod {}: {}", path.string(), os_error_text(ec.value()));
}

ExclusiveFileLock lock_settings(const std::filesystem::path& data_dir) {
  const std::filesystem::path lock_file = data_dir / kLockFileName;
  try {
    return ExclusiveFileLock(lock_file, kSettingsLockWait);
  } catch (const FileLockBusy&) {
    throw CommandError(fmt::format(
        "could not lock the settings: {} was held by another process for {} s; try again once it is done",
        lossy_utf8(lock_file.native()), std::chrono::duration_cast<std::chrono::seconds>(kSettingsLockWait).count()));
  } catch (const FileLockError& e) {
    throw CommandError(fmt::format("could not lock the settings: {}: {}", lossy_utf8(lock_file.native()), e.what()));
  }
}

// Load, change, save, view: the frame of every changing command. Every save replaces the whole
// file, so two changes at once (two processes on one data folder, or two commands) would each
// write back what they read and one change would be lost: a lock beside the file, held from the
// read to the write, puts them one after the other. The Secret Service (a D-Bus round trip that
// may wait on an unlocking prompt) is never asked while the lock is held: the secrets are read,
// changed and stored first, and the lock then covers only reading and writing the file, whose
// change is made again on what it holds by then (so `change` only assigns: it runs twice).
template <class Change>
AppConfigView change_config(const AppHandle& app, Change change) {
  const std::filesystem::path path = app_config_path(app);
  const StoredSecrets stored = lookup_secrets(path);
  AppConfig wanted = read_file(path).value_or(AppConfig{});
  merge_secrets(wanted, stored);
  change(wanted);
  const SecretStore store = secret_store_for(path);
  try {
    // Secrets first: a file whose earlier version held one in the clear loses it only once it
    // is stored.
    reconcile_secret(store, kTokenAccount, kTokenLabel, stored.token, wanted.github_token, wanted.github_token_unread);
    reconcile_secret(store, kKeyAccount, kKeyLabel, stored.key, wanted.anthropic_api_key, wanted.anthropic_key_unread);
  } catch (const SecretStoreError& e) {
    throw CommandError(e.what());
  }

  AppConfig saved;
  {
    const ExclusiveFileLock lock = lock_settings(path.parent_path());
    saved = read_file(path).value_or(AppConfig{});
    change(saved);
    write_settings_file(path, saved);
  }
  saved.github_token = wanted.github_token;
  saved.anthropic_api_key = wanted.anthropic_api_key;
  return app_config_view(saved);
}

}  // namespace

void to_json(Json& j, const AppConfigView& v) {
  j = Json::object();
  j["github_token_set"] = v.github_token_set;
  j["session_analyzer_enabled"] = v.session_analyzer_enabled;
  j["prompt_suggester_backend"] = v.prompt_suggester_backend;
  j["anthropic_key_set"] = v.anthropic_key_set;
  j["disabled_providers"] = v.disabled_providers;
}

std::string app_config_file_text(const AppConfig& config) {
  Json j = Json::object();
  j["github_token"] = nullptr;
  j["session_analyzer_enabled"] = config.session_analyzer_enabled;
  j["prompt_suggester_backend"] = config.prompt_suggester_backend;
  j["anthropic_api_key"] = nullptr;
  j["disabled_providers"] = config.disabled_providers;
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<AppConfig> parse_app_config(std::string_view text) {
  std::string error;
  const std::optional<Json> parsed = parse_json_text(text, error);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;

  AppConfig config;
  config.prompt_suggester_backend = "minhash";
  if (!read_optional_text(j, "github_token", config.github_token)) return std::nullopt;
  if (!read_optional_text(j, "anthropic_api_key", config.anthropic_api_key)) return std::nullopt;
  if (auto it = j.find("session_analyzer_enabled"); it != j.end()) {
    if (!it->is_boolean()) return std::nullopt;
    config.session_analyzer_enabled = it->get<bool>();
  }
  if (auto it = j.find("prompt_suggester_backend"); it != j.end()) {
    if (!it->is_string()) return std::nullopt;
    config.prompt_suggester_backend = it->get<std::string>();
  }
  if (auto it = j.find("disabled_providers"); it != j.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& item : *it) {
      if (!item.is_string()) return std::nullopt;
      config.disabled_providers.push_back(item.get<std::string>());
    }
  }
  return config;
}

std::filesystem::path app_config_path(const AppHandle& app) {
  const auto data_dir = app.data_dir();
  if (!data_dir) throw CommandError(fmt::format("failed to resolve app_data_dir: {}", kNoDataDirText));
  const std::filesystem::path& dir = *data_dir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw CommandError(os_error_text(ec.value()));
  return dir / kFileName;
}

AppConfig load_app_config_at(const std::filesystem::path& app_data_dir) {
  const auto path = app_data_dir / kFileName;
  AppConfig config = read_file(path).value_or(AppConfig{});
  merge_secrets(config, lookup_secrets(path));
  return config;
}

AppConfig load_app_config(const AppHandle& app) {
  std::filesystem::path path;
  try {
    path = app_config_path(app);
  } catch (const CommandError&) {
    return AppConfig{};  // no data directory: the defaults, and no place the secrets belong to
  }
  return load_app_config_at(path.parent_path());
}

void save_app_config(const AppHandle& app, const AppConfig& config) {
  const auto path = app_config_path(app);
  const SecretStore store = secret_store_for(path);
  try {
    save_secret(store, kTokenAccount, kTokenLabel, config.github_token, config.github_token_unread);
    save_secret(store, kKeyAccount, kKeyLabel, config.anthropic_api_key, config.anthropic_key_unread);
  } catch (const SecretStoreError& e) {
    throw CommandError(e.what());
  }
  write_settings_file(path, config);
}

AppConfigView app_config_view(const AppConfig& config) {
  AppConfigView view;
  view.github_token_set = config.github_token && !config.github_token->empty();
  view.session_analyzer_enabled = config.session_analyzer_enabled;
  view.prompt_suggester_backend = config.prompt_suggester_backend.empty() ? "minhash" : config.prompt_suggester_backend;
  view.anthropic_key_set = config.anthropic_api_key && !config.anthropic_api_key->empty();
  view.disabled_providers = config.disabled_providers;
  return view;
}

AppConfigView get_app_config(const AppHandle& app) { return app_config_view(load_app_config(app)); }

namespace {

// A secret goes into HTTP headers: a line break or other control character in it would
// split or forge a header, so it is refused (and the value itself is never echoed).
void refuse_control_characters(std::string_view secret, std::string_view what) {
  for (const char ch : secret) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) throw CommandError(fmt::format("the {} holds a control character", what));
  }
}

}  // namespace

AppConfigView set_github_token(const AppHandle& app, const std::string& token) {
  std::string value = trimmed(token);
  refuse_control_characters(value, "GitHub token");
  return change_config(app, [&](AppConfig& c) {
    c.github_token = value.empty() ? std::nullopt : std::optional<std::string>(value);
    c.github_token_unread = false;
  });
}

AppConfigView clear_github_token(const AppHandle& app) {
  return change_config(app, [](AppConfig& c) {
    c.github_token.reset();
    c.github_token_unread = false;
  });
}

AppConfigView set_session_analyzer_enabled(const AppHandle& app, bool enabled) {
  return change_config(app, [&](AppConfig& c) { c.session_analyzer_enabled = enabled; });
}

AppConfigView set_prompt_suggester_backend(const AppHandle& app, const std::string& backend) {
  const std::string value = unicode_lower(trim_unicode(backend));
  if (value != "minhash" && value != "embeddings")
    throw CommandError(fmt::format("unknown prompt_suggester_backend '{}', expected 'minhash' or 'embeddings'", value));
  return change_config(app, [&](AppConfig& c) { c.prompt_suggester_backend = value; });
}

AppConfigView set_anthropic_key(const AppHandle& app, const std::string& key) {
  std::string value = trimmed(key);
  refuse_control_characters(value, "API key");
  if (!value.empty() && value.compare(0, kAnthropicKeyPrefix.size(), kAnthropicKeyPrefix) != 0)
    throw CommandError(fmt::format("that does not look like an Anthropic API key: expected it to start with '{}'",
                                   kAnthropicKeyPrefix));
  return change_config(app, [&](AppConfig& c) {
    c.anthropic_api_key = value.empty() ? std::nullopt : std::optional<std::string>(value);
    c.anthropic_key_unread = false;
  });
}

AppConfigView clear_anthropic_key(const AppHandle& app) {
  return change_config(app, [](AppConfig& c) {
    c.anthropic_api_key.reset();
    c.anthropic_key_unread = false;
  });
}

AppConfigView set_provider_enabled(const AppHandle& app, const std::string& id, bool enabled) {
  const std::string normalized = unicode_lower(trim_unicode(id));
  if (normalized.empty()) throw CommandError("provider id is required");
  if (!find_provider(normalized)) throw CommandError(fmt::format("unknown provider id: {}", normalized));
  return change_config(app, [&](AppConfig& c) {
    std::set<std::string> disabled(c.disabled_providers.begin(), c.disabled_providers.end());
    if (enabled) {
      disabled.erase(normalized);
    } else {
      disabled.insert(normalized);
    }
    c.disabled_providers.assign(disabled.begin(), disabled.end());
  });
}

void register_config_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("get_app_config", K::Asynchronous, get_app_config, {});
  table.add("set_github_token", K::Asynchronous, set_github_token, {"token"});
  table.add("clear_github_token", K::Asynchronous, clear_github_token, {});
  table.add("set_session_analyzer_enabled", K::Asynchronous, set_session_analyzer_enabled, {"enabled"});
  table.add("set_prompt_suggester_backend", K::Asynchronous, set_prompt_suggester_backend, {"backend"});
  table.add("set_anthropic_key", K::Asynchronous, set_anthropic_key, {"key"});
  table.add("clear_anthropic_key", K::Asynchronous, clear_anthropic_key, {});
  table.add("set_provider_enabled", K::Asynchronous, set_provider_enabled, {"id", "enabled"});
}

}  // namespace dm::settings
