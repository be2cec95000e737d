// Skill files edited or gone since the latest recorded use that carries a hash.
#include <fmt/format.h>
#include <algorithm>
#include <stdexcept>

#include "db/connection.h"
#include "db/rows.h"
#include "sessions/queries.h"
#include "util/files.h"
#include "util/project_files.h"
#include "util/sha256.h"
#include "util/time.h"
#include "util/uuid.h"

namespace dm::sessions {
namespace {

// The file's digest, streamed through the door below the allowed root that holds it; the
// reason when it is not a regular file there (a path outside every project and assistant
// folder, a link that leads out of its root, a FIFO, a device, nothing at all).
struct Digest {
  std::optional<std::string> hex;
  std::string error;
};

Digest file_digest(const GuardedRoots& guard, const std::string& path) {
  try {
    const GuardedPath guarded = guard.open(path);
    Sha256 hash;
    const FileRead read = guarded.root.try_stream(guarded.rel, [&](std::string_view chunk) { hash.update(chunk); });
    if (!read.ok()) return {std::nullopt, read.error_text};
    return {hash.hex_digest(), {}};
  } catch (const CommandError& e) {
    return {std::nullopt, e.what()};
  }
}

}  // namespace

std::vector<LatestHashedUse> latest_hashed_uses(db::Connection& conn) {
  std::vector<LatestHashedUse> rows;
  std::optional<db::Statement> st;
  try {
    st.emplace(
        conn.prepare("SELECT skill_id, invoked_at, content_hash FROM ( SELECT skill_id, invoked_at, content_hash, "
                     "ROW_NUMBER() OVER ( PARTITION BY skill_id "
                     "ORDER BY invoked_at DESC ) AS rn FROM session_skill_invocations WHERE content_hash IS NOT NULL ) "
                     "WHERE rn = 1"));
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("prepare: {}", e.what()));
  }
  try {
    db::for_each_readable_row(*st, "session drift hints", [&](const db::Statement& r) {
      rows.push_back(LatestHashedUse{r.text(0), r.text(1), r.text(2)});
    });
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("query: {}", e.what()));
  }
  return rows;
}

std::vector<SessionDriftHint> session_drift_hints(const std::vector<LatestHashedUse>& rows,
                                                  const std::map<std::string, std::string>& skill_files,
                                                  const GuardedRoots& guard) {
  std::vector<SessionDriftHint> hints;
  for (const auto& row : rows) {
    auto it = skill_files.find(row.skill);
    if (it == skill_files.end()) continue;
    const Digest digest = file_digest(guard, it->second);
    if (!digest.hex) {
      hints.push_back(SessionDriftHint{row.skill, it->second, row.at, row.hash, "", "missing_since_last_run"});
    } else if (*digest.hex != row.hash) {
      hints.push_back(SessionDriftHint{row.skill, it->second, row.at, row.hash, *digest.hex, "edited_since_last_run"});
    }
  }
  std::stable_sort(hints.begin(), hints.end(),
                   [](const auto& a, const auto& b) { return a.last_invoked_at > b.last_invoked_at; });
  return hints;
}

std::string acknowledged_digest(const std::string& file_path, const GuardedRoots& guard) {
  Digest digest = file_digest(guard, file_path);
  if (!digest.hex) throw std::runtime_error(fmt::format("read {}: {}", file_path, digest.error));
  return std::move(*digest.hex);
}

void acknowledge_drift(db::Connection& conn, const std::string& skill_id, const std::string& project_path,
                       const std::string& file_path, const std::string& digest) {
  try {
    conn.prepare(
            "INSERT INTO session_skill_invocations (id, skill_id, project_path, session_id, invoked_at, content_hash, "
            "transcript_path) VALUES (?1, "
            "?2, ?3, ?4, ?5, ?6, ?7)")
        .bind_all(uuid_v4(), skill_id, project_path, "manual-ack", now_rfc3339(), digest,
                  fmt::format("<ack:{}>", file_path))
        .execute();
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("insert ack: {}", e.what()));
  }
}

}  // namespace dm::sessions
