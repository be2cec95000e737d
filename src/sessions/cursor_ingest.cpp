// The Cursor adapter: every workspace store is read in full each run; the unique key of the
// prompts table keeps repeated runs from adding the same prompt twice.
#include <sys/stat.h>

#include <fmt/format.h>
#include <algorithm>

#include "db/connection.h"
#include "sessions/cursor_store.h"
#include "sessions/ingest.h"
#include "sessions/project_dirs.h"
#include "sessions/prompt_rows.h"
#include "util/files.h"
#include "util/time.h"

namespace dm::sessions {
namespace fs = std::filesystem;
namespace {

// The store's modification time as RFC 3339 with nanoseconds, or nothing when stat fails, for
// example because the store is missing.
std::optional<std::string> store_mtime(const fs::path& store) {
  struct stat st {};
  if (::stat(store.c_str(), &st) != 0) return std::nullopt;
  return format_rfc3339(UtcTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)});
}

// Workspace folders (the entry itself a folder, links not followed) that hold a store.
std::vector<fs::path> workspace_folders(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  // A root that cannot be listed fails the whole run. An error while stepping stops the listing
  // and keeps the folders found so far.
  if (ec) throw SessionError::io(os_error_text(ec.value()));
  std::vector<fs::path> out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    // is_directory follows links, so the is_symlink test is what keeps links to folders out.
    if (!it->is_directory(tec) || it->is_symlink(tec)) continue;
    // symlink_status does not follow the link, so a store that is itself a link counts here;
    // vet_cursor_store resolves and checks it later.
    if (!fs::exists(fs::symlink_status(it->path() / "state.vscdb", tec))) continue;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The prompt texts of a workspace's store, read with no lock held. Throws SessionError.
std::vector<std::string> read_workspace_prompts(const fs::path& workspace) {
  const fs::path store_path = vet_cursor_store(workspace, workspace / "state.vscdb");
  CursorStore store(store_path);
  return read_store_prompts(store);
}

// Writes one workspace's prompts; returns how many were offered. Throws std::runtime_error
// with the failure text.
uint64_t write_workspace(db::Connection& conn, const fs::path& workspace, const std::string& project,
                         const std::vector<std::string>& texts, const std::optional<std::string>& mtime) {
  uint64_t prompts = 0;
  if (texts.empty()) return prompts;
  const fs::path store_path = workspace / "state.vscdb";
  const std::string now = now_rfc3339();
  // The session id is the workspace folder's name. A path ending in a separator has no filename,
  // so the project path is used instead.
  const std::string session = workspace.has_filename() ? workspace.filename().string() : project;
  {
    db::Transaction tx(conn);
    for (const auto& text : texts) {
      // Texts shorter than 12 bytes or longer than kStoredPromptLimit are skipped and not counted.
      // The count covers every prompt offered, so prompts already stored still count.
      if (text.size() < 12 || text.size() > kStoredPromptLimit) continue;
      offer_prompt(conn, PromptInput{project, "cursor", session, text, now, false});
      prompts++;
    }
    tx.commit();
  }
  // Written after the prompt transaction commits, with byte offset 0 because the whole store is
  // read on every run. When the store has no readable time, the current time is recorded.
  conn.prepare(
          "INSERT OR REPLACE INTO session_files (transcript_path, project_path, provider, byte_offset, mtime, "
          "last_parsed_at) VALUES (?1, ?2, "
          "'cursor', 0, ?3, ?4)")
      .bind_all(store_path.string(), project, mtime.value_or(now), now)
      .execute();
  return prompts;
}

}  // namespace

SessionIngestReport ingest_cursor_workspaces(const WithDb& with_db, const SessionRoots& roots,
                                             const ProgressFn& progress, ProgressThrottle::Clock clock) {
  SessionIngestReport report;
  const auto root = cursor_workspace_storage_dir(roots.home, roots.config_home);
  std::error_code ec;
  // A missing storage folder yields an empty report and sends no progress event at all.
  if (!root || !fs::exists(*root, ec)) return report;
  const auto workspaces = workspace_folders(*root);

  SessionIngestProgress event;
  event.provider = "cursor";
  event.transcripts_total = workspaces.size();
  progress(event);
  ProgressThrottle throttle(std::move(clock));
  uint64_t processed = 0;
  for (const auto& w : workspaces) {
    const std::string project = read_cursor_workspace_folder(w).project_path;
    try {
      // The store is read before with_db is called, so the database lock is held only for the
      // write.
      const std::vector<std::string> texts = read_workspace_prompts(w);
      const auto mtime = store_mtime(w / "state.vscdb");
      uint64_t prompts = 0;
      if (!texts.empty())
        with_db([&](db::Connection& conn) { prompts = write_workspace(conn, w, project, texts, mtime); });
      report.transcripts_seen++;
      // A workspace counts as new or changed whenever it offered at least one prompt, even when
      // all of them were already stored.
      if (prompts > 0) report.transcripts_new_or_changed++;
      report.prompts_recorded += prompts;
    } catch (const std::exception& e) {
      report.errors.push_back(fmt::format("cursor {}: {}", w.string(), e.what()));
    }
    // processed includes failed workspaces while transcripts_seen does not, so the final event's
    // count can be lower than the last throttled one.
    processed++;
    if (throttle.due()) {
      event.transcripts_seen = processed;
      event.prompts_recorded = report.prompts_recorded;
      event.current_project = project;
      progress(event);
      throttle.sent();
    }
  }
  event.transcripts_seen = report.transcripts_seen;
  event.prompts_recorded = report.prompts_recorded;
  event.current_project.reset();
  event.done = true;
  progress(event);
  return report;
}

// Lists every folder that is not a link and skips any whose store lacks a readable modification
// time or fails to vet or open with a SessionError. keys counts how many of the three prompt keys
// the store holds, from 0 to 3.
std::vector<DiscoveredProject> discover_cursor_workspaces(const SessionRoots& roots) {
  const auto root = cursor_workspace_storage_dir(roots.home, roots.config_home);
  std::error_code ec;
  if (!root || !fs::exists(*root, ec)) return {};
  fs::directory_iterator it(*root, ec);
  if (ec) throw SessionError::io(os_error_text(ec.value()));
  std::vector<fs::path> dirs;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    if (it->is_directory(tec) && !it->is_symlink(tec)) dirs.push_back(it->path());
  }
  std::sort(dirs.begin(), dirs.end());
  std::vector<DiscoveredProject> out;
  for (const auto& w : dirs) {
    const auto folder = read_cursor_workspace_folder(w);
    const fs::path store_path = w / "state.vscdb";
    const auto mtime = store_mtime(store_path);
    if (!mtime) continue;
    uint64_t keys = 0;
    try {
      CursorStore store(vet_cursor_store(w, store_path));
      for (auto key : kCursorPromptKeys) keys += store.has_key(key) ? 1 : 0;
    } catch (const SessionError&) {
      continue;
    }
    out.push_back(DiscoveredProject{folder.project_path, w.filename().string(), folder.exists, keys, mtime});
  }
  return out;
}

}  // namespace dm::sessions
