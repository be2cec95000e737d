// The Claude Code adapter: transcripts under HOME/.claude/projects read incrementally from
// their stored offsets, each changed file written in one transaction.
#include <simdjson.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <algorithm>
#include <functional>
#include <system_error>

#include "db/connection.h"
#include "sessions/ingest.h"
#include "sessions/project_dirs.h"
#include "sessions/prompt_rows.h"
#include "sessions/signatures.h"
#include "sessions/transcript_lines.h"
#include "sessions/transcript_reader.h"
#include "util/files.h"
#include "util/time.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace dm::sessions {
namespace fs = std::filesystem;
namespace {

struct ProjectFolder {
  fs::path path;
  std::string name;
  std::vector<fs::path> transcripts;  // sorted by name
};

bool is_transcript_name(const fs::path& p) { return p.extension() == ".jsonl"; }

// Entries of a folder sorted by name; unreadable entries skipped. Throws std::system_error.
std::vector<fs::directory_entry> sorted_entries(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw std::system_error(ec);
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(*it);
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });
  return out;
}

std::string system_text(const std::system_error& e) { return os_error_text(e.code().value()); }

// The counting pass: project folders (links followed) with at least one transcript.
std::vector<ProjectFolder> project_folders(const fs::path& root, uint64_t& total) {
  std::vector<ProjectFolder> out;
  std::vector<fs::directory_entry> entries;
  try {
    entries = sorted_entries(root);
  } catch (const std::system_error&) {
    return out;
  }
  for (const auto& entry : entries) {
    std::error_code ec;
    if (!fs::is_directory(entry.path(), ec)) continue;
    const std::string name = entry.path().filename().string();
    if (!is_valid_utf8(name)) continue;
    ProjectFolder folder{entry.path(), name, {}};
    try {
      for (const auto& child : sorted_entries(entry.path()))
        if (is_transcript_name(child.path())) folder.transcripts.push_back(child.path());
    } catch (const std::system_error&) {
      continue;
    }
    if (folder.transcripts.empty()) continue;
    total += folder.transcripts.size();
    out.push_back(std::move(folder));
  }
  return out;
}

struct FileStamp {
  std::string mtime;  // RFC 3339; the current time when it cannot be read
  std::optional<uint64_t> size;
};

FileStamp file_stamp(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {now_rfc3339(), std::nullopt};
  return {format_rfc3339(UtcTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)}),
          static_cast<uint64_t>(st.st_size)};
}

struct StoredPosition {
  uint64_t offset = 0;
  std::optional<std::string> mtime;
};

StoredPosition stored_position(db::Connection& conn, const std::string& transcript) {
  StoredPosition pos;
  try {
    auto st = conn.prepare("SELECT byte_offset, mtime FROM session_files WHERE transcript_path = ?1");
    st.bind_all(transcript);
    if (st.step()) {
      const int64_t off = st.int64(0);
      pos.offset = off < 0 ? 0 : static_cast<uint64_t>(off);
      pos.mtime = st.optional_text(1);
    }
  } catch (const std::exception&) {
    return {};
  }
  return pos;
}

void upsert_cursor(db::Connection& conn, const std::string& transcript, const std::string& project, uint64_t offset,
                   const std::string& mtime, const std::string& now) {
  conn.prepare(
          "INSERT OR REPLACE INTO session_files (transcript_path, project_path, provider, byte_offset, mtime, "
          "last_parsed_at) VALUES (?1, ?2, "
          "'claude', ?3, ?4, ?5)")
      .bind_all(transcript, project, static_cast<int64_t>(offset), mtime, now)
      .execute();
}

// A transcript rewritten shorter is read again from the start: its earlier invocations and
// their share of the usage counts go first, so they are not counted twice.
void forget_transcript_invocations(db::Connection& conn, const std::string& transcript) {
  struct Share {
    std::string skill, project;
    int64_t count;
  };
  std::vector<Share> shares;
  {
    auto st = conn.prepare(
        "SELECT skill_id, project_path, COUNT(*) FROM session_skill_invocations WHERE transcript_path = ?1 AND "
        "provider = 'claude' GROUP BY "
        "skill_id, project_path");
    st.bind_all(transcript);
    while (st.step()) shares.push_back({st.text(0), st.text(1), st.int64(2)});
  }
  conn.prepare("DELETE FROM session_skill_invocations WHERE transcript_path = ?1 AND provider = 'claude'")
      .bind_all(transcript)
      .execute();
  for (const auto& s : shares) {
    conn.prepare(
            "UPDATE session_skill_usage SET invocation_count = invocation_count - ?3 WHERE skill_id = ?1 AND "
            "project_path = ?2 AND provider = "
            "'claude'")
        .bind_all(s.skill, s.project, s.count)
        .execute();
    conn.prepare(
            "DELETE FROM session_skill_usage WHERE skill_id = ?1 AND project_path = ?2 AND provider = 'claude' AND "
            "invocation_count <= 0")
        .bind_all(s.skill, s.project)
        .execute();
  }
}

struct FileCounts {
  uint64_t invocations = 0, prompts = 0;
};

// Writes a file's events; throws std::runtime_error with the step's text.
FileCounts write_events(db::Connection& conn, const std::vector<TranscriptEvent>& events, const std::string& project,
                        const std::string& transcript, const std::string& now) {
  FileCounts counts;
  for (const auto& ev : events) {
    if (ev.kind == TranscriptEvent::Kind::Prompt) {
      if (offer_prompt(conn, PromptInput{project, "claude", ev.session_id, ev.text, ev.timestamp.value_or(now), true}))
        counts.prompts++;
      continue;
    }
    const std::string& invoked_at = ev.timestamp ? *ev.timestamp : now;
    try {
      conn.prepare(
              "INSERT OR REPLACE INTO session_skill_usage (skill_id, project_path, provider, invocation_count, "
              "first_seen_at, last_seen_at) "
              "VALUES ( ?1, ?2, 'claude', COALESCE((SELECT invocation_count FROM session_skill_usage WHERE skill_id = "
              "?1 AND project_path = ?2 "
              "AND provider = 'claude'), 0) + 1, COALESCE((SELECT first_seen_at FROM session_skill_usage WHERE "
              "skill_id = ?1 AND project_path = "
              "?2 AND provider = 'claude'), ?3), ?3 )")
          .bind_all(ev.text, project, invoked_at)
          .execute();
    } catch (const std::exception& e) {
      throw std::runtime_error(fmt::format("upsert usage: {}", e.what()));
    }
    try {
      conn.prepare(
              "INSERT INTO session_skill_invocations (id, skill_id, project_path, provider, session_id, invoked_at, "
              "content_hash, "
              "transcript_path) VALUES (?1, ?2, ?3, 'claude', ?4, ?5, ?6, ?7)")
          .bind_all(uuid_v4(), ev.text, project, ev.session_id, invoked_at, ev.content_hash, transcript)
          .execute();
    } catch (const std::exception& e) {
      throw std::runtime_error(fmt::format("insert invocation: {}", e.what()));
    }
    counts.invocations++;
  }
  return counts;
}

// Each changed file is written in its own savepoint (a nested transaction: a file that fails
// is rolled back alone and keeps its old position), and the files of up to 200 ms are committed
// together, so a run of thousands of files does not wait for thousands of disk flushes. The
// report counts a file only once its rows are committed.
class FileBatch {
 public:
  FileBatch(db::Connection& conn, SessionIngestReport& report) : conn_(conn), report_(report) {}
  ~FileBatch() { outer_.reset(); }

  // Runs `write` inside the file's savepoint; its failure text goes to the report.
  void file(const std::string& transcript, const std::function<FileCounts()>& write) {
    try {
      if (!outer_) outer_.emplace(conn_);
      conn_.execute_batch("SAVEPOINT session_file");
    } catch (const std::exception& e) {
      report_.errors.push_back(fmt::format("ingest {}: begin tx: {}", transcript, e.what()));
      return;
    }
    try {
      const FileCounts counts = write();
      conn_.execute_batch("RELEASE session_file");
      pending_.push_back({transcript, counts});
    } catch (const std::exception& e) {
      try {
        conn_.execute_batch("ROLLBACK TO session_file; RELEASE session_file");
      } catch (const std::exception&) {
      }
      report_.errors.push_back(fmt::format("ingest {}: {}", transcript, e.what()));
    }
  }

  // Writes outside any file's savepoint (a position refresh) still belong to the batch.
  void plain(const std::string& transcript, const std::function<void()>& write) {
    try {
      if (!outer_) outer_.emplace(conn_);
      write();
    } catch (const std::exception& e) {
      report_.errors.push_back(fmt::format("ingest {}: {}", transcript, e.what()));
    }
  }

  // Commits what is pending and adds it to the report; a failed commit keeps nothing of the
  // batch and reports each of its files.
  void commit() {
    if (!outer_) return;
    try {
      outer_->commit();
      for (const auto& p : pending_) {
        report_.transcripts_new_or_changed++;
        report_.invocations_recorded += p.counts.invocations;
        report_.prompts_recorded += p.counts.prompts;
      }
    } catch (const std::exception& e) {
      for (const auto& p : pending_)
        report_.errors.push_back(fmt::format("ingest {}: commit: {}", p.transcript, e.what()));
    }
    outer_.reset();
    pending_.clear();
  }

 private:
  struct Pending {
    std::string transcript;
    FileCounts counts;
  };
  db::Connection& conn_;
  SessionIngestReport& report_;
  std::optional<db::Transaction> outer_;
  std::vector<Pending> pending_;
};

// One transcript: read on from its stored position and write what is new.
void process_transcript(db::Connection& conn, FileBatch& batch, simdjson::dom::parser& parser, const fs::path& path,
                        const std::string& project, SessionIngestReport& report) {
  const std::string transcript = path.string();
  const FileStamp stamp = file_stamp(path);
  const std::string& mtime = stamp.mtime;
  const StoredPosition stored = stored_position(conn, transcript);
  // Unchanged: the same modification time and nothing after the stored position.
  if (stored.mtime && *stored.mtime == mtime && stamp.size == stored.offset) return;

  std::vector<TranscriptEvent> events;
  uint64_t start = 0, end = 0;
  bool rewritten = false;
  try {
    TranscriptFile file(path);
    rewritten = stored.offset > file.length();
    start = rewritten ? 0 : stored.offset;
    end = file.read_lines(start, [&](std::string_view line) {
      if (line.empty()) return;
      gather_line_events(parser, line, true, events);
    });
  } catch (const FileError& e) {
    report.errors.push_back(fmt::format("ingest {}: parse offset {}: {}", transcript, stored.offset, e.what()));
    return;
  }

  const std::string now = now_rfc3339();
  if (end == stored.offset && events.empty() && !rewritten) {
    batch.plain(transcript, [&] {
      try {
        upsert_cursor(conn, transcript, project, end, mtime, now);
      } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("upsert cursor: {}", e.what()));
      }
    });
    return;
  }
  batch.file(transcript, [&] {
    if (rewritten) forget_transcript_invocations(conn, transcript);
    const FileCounts counts = write_events(conn, events, project, transcript, now);
    try {
      upsert_cursor(conn, transcript, project, end, mtime, now);
    } catch (const std::exception& e) {
      throw std::runtime_error(fmt::format("upsert cursor: {}", e.what()));
    }
    return counts;
  });
}

}  // namespace

SessionIngestReport ingest_claude_transcripts(db::Connection& conn, const SessionRoots& roots,
                                              const ProgressFn& progress, ProgressThrottle::Clock clock) {
  const auto root = claude_projects_dir(roots.home);
  if (!root) throw SessionError::other("no home directory found");
  SessionIngestReport report;
  std::error_code ec;
  if (!fs::exists(*root, ec)) return report;

  SessionIngestProgress event;
  progress(event);
  uint64_t total = 0;
  const auto folders = project_folders(*root, total);
  event.transcripts_total = total;
  progress(event);

  ProgressThrottle throttle(std::move(clock));
  simdjson::dom::parser parser;
  FileBatch batch(conn, report);
  auto running = [&](std::optional<std::string> current, bool done) {
    SessionIngestProgress p;
    p.provider = "claude";
    p.transcripts_seen = report.transcripts_seen;
    p.transcripts_total = total;
    p.invocations_recorded = report.invocations_recorded;
    p.prompts_recorded = report.prompts_recorded;
    p.current_project = std::move(current);
    p.done = done;
    progress(p);
  };
  for (const auto& folder : folders) {
    const std::string project = decode_claude_project_dir(folder.name).project_path;
    std::vector<fs::directory_entry> entries;
    try {
      entries = sorted_entries(folder.path);
    } catch (const std::system_error& e) {
      report.errors.push_back(fmt::format("read {}: {}", folder.path.string(), system_text(e)));
      continue;
    }
    for (const auto& entry : entries) {
      if (!is_transcript_name(entry.path())) continue;
      report.transcripts_seen++;
      process_transcript(conn, batch, parser, entry.path(), project, report);
      if (throttle.due()) {
        batch.commit();
        running(project, false);
      }
    }
  }
  batch.commit();
  running(std::nullopt, true);
  return report;
}

std::vector<DiscoveredProject> discover_claude_projects(const SessionRoots& roots) {
  const auto root = claude_projects_dir(roots.home);
  if (!root) throw std::runtime_error("no home directory found");
  std::error_code ec;
  if (!fs::exists(*root, ec)) return {};
  std::vector<fs::directory_entry> entries;
  try {
    entries = sorted_entries(*root);
  } catch (const std::system_error& e) {
    throw std::runtime_error(fmt::format("failed to read {}: {}", root->string(), system_text(e)));
  }
  std::vector<DiscoveredProject> out;
  for (const auto& entry : entries) {
    std::error_code tec;
    if (!entry.is_directory(tec) || entry.is_symlink(tec)) continue;
    const std::string name = entry.path().filename().string();
    if (!is_valid_utf8(name)) continue;
    DiscoveredProject p;
    p.encoded_dir = name;
    std::optional<UtcTime> latest;
    try {
      for (const auto& child : sorted_entries(entry.path())) {
        if (!is_transcript_name(child.path())) continue;
        p.session_count++;
        struct stat st {};
        if (::lstat(child.path().c_str(), &st) == 0) {
          UtcTime t{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
          if (!latest || t > *latest) latest = t;
        }
      }
    } catch (const std::system_error&) {
      p.session_count = 0;
      latest.reset();
    }
    if (latest) p.last_session_at = format_rfc3339(*latest);
    const auto decoded = decode_claude_project_dir(name);
    p.project_path = decoded.project_path;
    p.path_exists = decoded.exists;
    out.push_back(std::move(p));
  }
  std::stable_sort(out.begin(), out.end(), [](const DiscoveredProject& a, const DiscoveredProject& b) {
    if (!a.last_session_at || !b.last_session_at) {
      if (a.last_session_at) return false;
      if (b.last_session_at) return true;
      return a.project_path < b.project_path;
    }
    return *a.last_session_at > *b.last_session_at;
  });
  return out;
}

}  // namespace dm::sessions
