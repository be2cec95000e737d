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
#include "util/project_files.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::projects {

// Text is kept for files up to this size (inclusive); larger ones are hashed only.
inline constexpr uint64_t kSnapshotTextLimit = 262144;

// A file larger than a file read whole may hold (kMaxWholeFileBytes) is never read: its hash is
// "too-large:{size}:{mtime seconds}.{nanoseconds}", so it is judged by its size and modification
// time, and a file that crosses the limit either way changes its hash.
inline constexpr std::string_view kTooLargeHashPrefix = "too-large:";

struct FileSnapshot {
  std::string hash;  // lower-case hex SHA-256 of all bytes, or the too-large form above
  uint64_t size = 0;
  std::optional<std::string> text;  // valid UTF-8 up to the limit; never for credential files
  bool too_large = false;
};

// The snapshot of the file at `rel` below a project folder, read through the door to project
// files (links inside followed, regular files only, never blocking, never past the whole-file
// limit); none when it cannot be read. When the content's hash equals `unchanged_hash` no text is taken (the caller
// already holds it), so an unchanged file costs its hash alone.
std::optional<FileSnapshot> file_snapshot(const ProjectFolder& folder, const std::filesystem::path& rel,
                                          std::optional<std::string_view> unchanged_hash = std::nullopt);
// The same for a file the door opened already; `name` says whether it is a credential file.
std::optional<FileSnapshot> snapshot_open_file(int fd, const std::filesystem::path& name,
                                               std::optional<std::string_view> unchanged_hash = std::nullopt);
// The snapshot file_snapshot would take of a file holding `bytes` at `path`, from the bytes in
// memory: what a writer hands over for the bytes it wrote.
FileSnapshot bytes_snapshot(std::string_view bytes, const std::filesystem::path& path);

// `file_path` relative to `project_path`, compared component by component; the whole
// `file_path` when it does not lie under that folder.
std::string inventory_rel_path(std::string_view file_path, std::string_view project_path);

// Artifacts that only the scanner's fallback rules found (a stray .txt or .json, a workflow
// YAML taken for MCP settings) score below this: probably not assistant files.
inline constexpr float kFallbackConfidence = 0.5f;

// Commands (asynchronous).
// Written straight to JSON text from the rows.
JsonText list_inventory(AppState& state, const std::string& project_id);
// Every artifact path of the scan passes the path guard first: one refusal fails the call
// with the guard's text and nothing is written. The files are then read through the door: those
// below the scanned folder from that folder, opened once under the project-folder rule, any
// other from the allowed root that holds it. All rows are written in one transaction. A new
// row starts included unless every entry of the scan for its file scores below
// kFallbackConfidence (found by its file type alone); an existing row keeps its inclusion.
std::vector<InventoryItem> upsert_inventory_from_scan(AppState& state, const AppHandle& app,
                                                      const std::string& project_id,
                                                      const ProjectScanResult& scan_result);
void set_inventory_inclusion(AppState& state, const std::string& item_id, bool included);
// The project's drift events and inventory rows, in one transaction.
void remove_project_inventory(AppState& state, const std::string& project_id);

void register_inventory_commands(CommandTable& table);

}  // namespace dm::projects
