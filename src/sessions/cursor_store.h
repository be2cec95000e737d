// Cursor's per-workspace stores: the workspace folder's project, the read-only store and the
// prompt texts of its chat documents.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace dm::sessions {

struct WorkspaceFolder {
  std::string project_path;
  bool exists = false;
};

// The project of a workspace folder from its workspace.json ("file://" URI, percent-decoded);
// the folder's own path when that file is missing, odd or not a local folder.
WorkspaceFolder read_cursor_workspace_folder(const std::filesystem::path& workspace);

// "file:<path>?mode=ro&immutable=1" with every byte outside A-Za-z0-9/._~- percent-encoded.
std::string cursor_store_uri(const std::filesystem::path& store);

// Checks a workspace's store before anything opens it, so that nothing ever waits on it: it
// must be a regular file (a FIFO, socket or device is refused unopened), a link may not lead
// out of the workspace folder, and a file that is not empty must start with SQLite's header.
// Returns the path to open (links resolved). Throws SessionError (io) with the reason.
std::filesystem::path vet_cursor_store(const std::filesystem::path& workspace, const std::filesystem::path& store);

// A store opened read-only and immutable: no locks are taken and nothing is ever written.
class CursorStore {
 public:
  // Throws SessionError (db) when the store cannot be opened or is not an SQLite database.
  explicit CursorStore(const std::filesystem::path& store);
  ~CursorStore();
  CursorStore(const CursorStore&) = delete;
  CursorStore& operator=(const CursorStore&) = delete;

  // The text value of a key; nothing when missing, not text, or the statement fails.
  std::optional<std::string> text_value(std::string_view key) const;
  bool has_key(std::string_view key) const;

 private:
  sqlite3* db_ = nullptr;
};

// The keys read, in this order.
inline constexpr std::string_view kCursorPromptKeys[] = {
    "aiService.prompts", "workbench.panel.aichat.view.aichat.chatdata", "composer.composerData"};

// Appends every string found under a member named "text", "content" or "prompt", walking
// arrays in order and object members in ascending key order.
void collect_prompt_texts(const nlohmann::json& value, std::vector<std::string>& out);

// The prompt texts of a store: the three documents in key order.
std::vector<std::string> read_store_prompts(const CursorStore& store);

}  // namespace dm::sessions
