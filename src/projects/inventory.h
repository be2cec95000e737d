// A project's inventory: the artifact files tracked in it, each with a snapshot of its
// content as last seen (hash, size and, for small text files, the text).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "projects/records.h"
#include "projects/scanner.h"
#include "util/json_writer.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::projects {

// Text is kept for files up to this size (inclusive); larger ones are hashed only.
inline constexpr uint64_t kSnapshotTextLimit = 262144;

struct FileSnapshot {
  std::string hash;  // lower-case hex SHA-256 of all bytes
  uint64_t size = 0;
  std::optional<std::string> text;  // valid UTF-8 up to the limit; never for credential files
  bool too_large = false;
};

// Streams the file (regular files only, never blocking); none when it cannot be read. When the
// content's hash equals `unchanged_hash` no text is taken (the caller already holds it), so an
// unchanged file costs its hash alone.
std::optional<FileSnapshot> file_snapshot(const std::filesystem::path& path,
                                          std::optional<std::string_view> unchanged_hash = std::nullopt);
// The snapshot file_snapshot would take of a file holding `bytes` at `path`, from the bytes in
// memory: what a writer hands over for the bytes it wrote.
FileSnapshot bytes_snapshot(std::string_view bytes, const std::filesystem::path& path);

// The path guard's check for many paths at once: the allowed roots are gathered once (the
// database lock is taken and released here, so the caller must not hold it), then each
// path is resolved and checked as resolve_guarded_path does, with the same texts.
class GuardedPathResolver {
 public:
  GuardedPathResolver(AppState& state, const AppHandle& app);
  // The resolved path; throws PathGuardError.
  std::filesystem::path resolve(std::string_view path_text) const;

 private:
  std::vector<std::filesystem::path> roots_;
};

// `file_path` relative to `project_path`, compared component by component; the whole
// `file_path` when it does not lie under that folder.
std::string inventory_rel_path(std::string_view file_path, std::string_view project_path);

// Commands (asynchronous).
// Written straight to JSON text from the rows.
JsonText list_inventory(AppState& state, const std::string& project_id);
// Every artifact path of the scan passes the path guard first: one refusal fails the call
// with the guard's text and nothing is written. All rows are written in one transaction.
std::vector<InventoryItem> upsert_inventory_from_scan(AppState& state, const AppHandle& app,
                                                      const std::string& project_id,
                                                      const ProjectScanResult& scan_result);
void set_inventory_inclusion(AppState& state, const std::string& item_id, bool included);
// The project's drift events and inventory rows, in one transaction.
void remove_project_inventory(AppState& state, const std::string& project_id);

void register_inventory_commands(CommandTable& table);

}  // namespace dm::projects
