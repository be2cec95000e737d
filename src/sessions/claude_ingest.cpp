// The Claude Code adapter: transcripts under HOME/.claude/projects read incrementally from
// their stored offsets, each changed file written in one transaction.
#include <simdjson.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "db/connection.h"
#include "sessions/ingest.h"
#include "sessions/project_dirs.h"
#include "sessions/prompt_rows.h"
#include "sessions/signatures.h"
#include "sessions/transcript_lines.h"
#include "sessions/transcript_reader.h"
#include "util/cpu.h"
#include "util/files.h"
#include "util/folder_listing.h"
#include "util/log.h"
#include "util/path_guard.h"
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

// Entries of a folder sorted by name; a listing that fails part way keeps what it read.
// Throws std::system_error when the folder cannot be opened.
std::vector<fs::directory_entry> listing_or_throw(const fs::path& dir) {
  std::error_code ec;
  auto entries = sorted_entries(dir, ec);
  if (ec && entries.empty()) throw std::system_error(ec);
  return entries;
}

// Whether a path, links resolved, lies inside the (canonical) transcript root.
bool inside(const fs::path& p, const fs::path& real_root) {
  std::error_code ec;
  const fs::path real = fs::canonical(p, ec);
  return !ec && any_root_contains(real, {real_root});
}

std::string system_text(const std::system_error& e) { return os_error_text(e.code().value()); }

// The counting pass: project folders (links followed) with at least one transcript.
std::vector<ProjectFolder> project_folders(const fs::path& root, uint64_t& total) {
  std::vector<ProjectFolder> out;
  std::vector<fs::directory_entry> entries;
  try {
    entries = listing_or_throw(root);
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
      for (const auto& child : listing_or_throw(entry.path()))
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
  TranscriptPosition position;
  std::optional<std::string> mtime;
};

void upsert_cursor(db::Connection& conn, const std::string& transcript, const std::string& project,
                   const TranscriptPosition& position, const std::string& mtime, const std::string& now) {
  conn.prepare(
          "INSERT OR REPLACE INTO session_files (transcript_path, project_path, provider, byte_offset, "
          "inside_long_line, mtime, last_parsed_at) VALUES (?1, ?2, 'claude', ?3, ?4, ?5, ?6)")
      .bind_all(transcript, project, static_cast<int64_t>(position.offset),
                static_cast<int64_t>(position.inside_long_line), mtime, now)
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

// One transcript in the order of the run: a folder that could not be listed, or a file.
struct TranscriptJob {
  std::optional<std::string> folder_error;
  fs::path path;
  std::string project;
  StoredPosition stored;
};

// What reading one transcript gave, before anything is written.
struct TranscriptRead {
  enum class Outcome { Unchanged, Failed, Read } outcome = Outcome::Unchanged;
  std::string error;
  std::string mtime;
  TranscriptPosition end;
  bool rewritten = false;
  std::vector<TranscriptEvent> events;
  std::vector<std::optional<PreparedPrompt>> prompts;  // one per prompt event, in order
};

struct FileCounts {
  uint64_t invocations = 0, prompts = 0;
};

// Writes a file's events; throws std::runtime_error with the step's text.
FileCounts write_events(db::Connection& conn, TranscriptRead& read, const std::string& project,
                        const std::string& transcript, const std::string& now) {
  FileCounts counts;
  size_t prompt_index = 0;
  for (const auto& ev : read.events) {
    if (ev.kind == TranscriptEvent::Kind::Prompt) {
      auto& prepared = read.prompts[prompt_index++];
      if (!prepared) continue;
      prepared->input.created_at = ev.timestamp.value_or(now);
      insert_prompt(conn, *prepared);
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
// is rolled back alone and keeps its old position), and the files of up to a second are committed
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
      } catch (const DbError& rollback) {
        report_.errors.push_back(fmt::format("ingest {}: rollback failed: {}", transcript, rollback.what()));
      }
      report_.errors.push_back(fmt::format("ingest {}: {}", transcript, e.what()));
    }
  }

  // Rows written in this batch and not yet committed, so progress can show them as they are read.
  FileCounts pending_counts() const {
    FileCounts sum;
    for (const auto& p : pending_) {
      sum.invocations += p.counts.invocations;
      sum.prompts += p.counts.prompts;
    }
    return sum;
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

// Reads one transcript from its stored position and prepares its prompts. Touches no
// database, so several run at once while the writer keeps to file order.
TranscriptRead read_transcript(const TranscriptJob& job) {
  TranscriptRead out;
  const FileStamp stamp = file_stamp(job.path);
  out.mtime = stamp.mtime;
  const StoredPosition& stored = job.stored;
  // Unchanged: the same modification time and nothing after the stored position.
  if (stored.mtime && *stored.mtime == stamp.mtime && stamp.size == stored.position.offset) return out;
  static thread_local simdjson::dom::parser parser;
  try {
    TranscriptFile file(job.path);
    out.rewritten = stored.position.offset > file.length();
    const TranscriptPosition from = out.rewritten ? TranscriptPosition{} : stored.position;
    file.will_need(from.offset);
    out.end = file.read_lines(from, [&](std::string_view line) {
      if (!line.empty()) gather_line_events(parser, line, true, out.events);
    });
  } catch (const FileError& e) {
    out.outcome = TranscriptRead::Outcome::Failed;
    out.error = fmt::format("parse offset {}: {}", stored.position.offset, e.what());
    return out;
  }
  out.outcome = TranscriptRead::Outcome::Read;
  for (const auto& ev : out.events) {
    if (ev.kind != TranscriptEvent::Kind::Prompt) continue;
    out.prompts.push_back(prepare_prompt(PromptInput{job.project, "claude", ev.session_id, ev.text, "", true}));
  }
  return out;
}

// Writes what was read of one transcript, in the batch.
void write_transcript(db::Connection& conn, FileBatch& batch, const TranscriptJob& job, TranscriptRead& read,
                      SessionIngestReport& report) {
  const std::string transcript = job.path.string();
  if (read.outcome == TranscriptRead::Outcome::Unchanged) return;
  if (read.outcome == TranscriptRead::Outcome::Failed) {
    report.errors.push_back(fmt::format("ingest {}: {}", transcript, read.error));
    return;
  }
  const std::string now = now_rfc3339();
  if (read.end == job.stored.position && read.events.empty() && !read.rewritten) {
    batch.plain(transcript, [&] {
      try {
        upsert_cursor(conn, transcript, job.project, read.end, read.mtime, now);
      } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("upsert cursor: {}", e.what()));
      }
    });
    return;
  }
  batch.file(transcript, [&] {
    if (read.rewritten) forget_transcript_invocations(conn, transcript);
    const FileCounts counts = write_events(conn, read, job.project, transcript, now);
    try {
      upsert_cursor(conn, transcript, job.project, read.end, read.mtime, now);
    } catch (const std::exception& e) {
      throw std::runtime_error(fmt::format("upsert cursor: {}", e.what()));
    }
    return counts;
  });
}

// Every stored Claude Code position, read once per run.
std::unordered_map<std::string, StoredPosition> stored_positions(db::Connection& conn) {
  std::unordered_map<std::string, StoredPosition> out;
  try {
    auto st = conn.prepare("SELECT transcript_path, byte_offset, inside_long_line, mtime FROM session_files");
    while (st.step()) {
      try {
        const int64_t off = st.int64(1);
        const TranscriptPosition position{off < 0 ? 0 : static_cast<uint64_t>(off), st.int64(2) != 0};
        out[st.text(0)] = StoredPosition{position, st.optional_text(3)};
      } catch (const DbError& e) {
        // A damaged row only costs that transcript a read from its start.
        log::warn("vellomar_lib::sessions", "stored read position skipped: {}", e.what());
      }
    }
  } catch (const DbError& e) {
    log::warn("vellomar_lib::sessions", "stored read positions unavailable, reading transcripts whole: {}", e.what());
  }
  return out;
}

// Reads transcripts on a few threads, at most a window ahead of the writer, and hands them
// over in job order.
class ReadAhead {
 public:
  explicit ReadAhead(const std::vector<TranscriptJob>& jobs)
      : jobs_(jobs), results_(jobs.size()), ready_(jobs.size(), 0) {
    const size_t threads = std::min<size_t>(std::min(usable_cores(), 4u), jobs.size());
    for (size_t t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& w : workers_) w.join();
  }

  // The read of job i (jobs are taken in order).
  TranscriptRead take(size_t i) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return ready_[i] != 0; });
    TranscriptRead out = std::move(results_[i]);
    consumed_ = i + 1;
    lock.unlock();
    cv_.notify_all();
    return out;
  }

 private:
  static constexpr size_t kWindow = 64;
  // How many jobs past its own a worker asks the kernel to read ahead: the disk stays busy with
  // the next files while the threads parse, so a cold run costs the reading, not reading plus
  // parsing. Far enough to cover the other workers' files, short enough not to evict them.
  static constexpr size_t kReadAheadJobs = 8;

  void work() {
    while (true) {
      const size_t i = next_.fetch_add(1);
      if (i >= jobs_.size()) return;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || i < consumed_ + kWindow; });
        if (stopping_) return;
      }
      read_ahead(i + kReadAheadJobs);
      TranscriptRead read;
      if (!jobs_[i].folder_error) {
        try {
          read = read_transcript(jobs_[i]);
        } catch (const std::exception& e) {
          read.outcome = TranscriptRead::Outcome::Failed;
          read.error = e.what();
        }
      }
      {
        std::lock_guard lock(mutex_);
        results_[i] = std::move(read);
        ready_[i] = 1;
      }
      cv_.notify_all();
    }
  }

  // Asks for job j's unread bytes, once per job (the workers take jobs in order, so the one
  // that reaches a job first advises it).
  void read_ahead(size_t j) {
    if (j >= jobs_.size() || jobs_[j].folder_error) return;
    size_t advised = advised_.load();
    while (advised < j + 1) {
      if (advised_.compare_exchange_weak(advised, j + 1)) {
        const StoredPosition& stored = jobs_[j].stored;
        read_ahead_transcript(jobs_[j].path, stored.position.offset);
        return;
      }
    }
  }

  const std::vector<TranscriptJob>& jobs_;
  std::atomic<size_t> advised_{0};  // jobs below this have been advised
  std::vector<TranscriptRead> results_;
  std::vector<char> ready_;
  std::atomic<size_t> next_{0};
  size_t consumed_ = 0;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::thread> workers_;
};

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

  // The run's files in order (folders that cannot be listed keep their place for their error).
  const auto positions = stored_positions(conn);
  std::vector<TranscriptJob> jobs;
  const fs::path real_root = fs::weakly_canonical(*root, ec);
  for (const auto& folder : folders) {
    // A linked folder keeps its transcripts when it leads to a folder inside the root.
    const bool folder_outside = fs::is_symlink(folder.path, ec) && !inside(folder.path, real_root);
    const std::string project = decode_claude_project_dir(folder.name).project_path;
    std::vector<fs::directory_entry> entries;
    try {
      entries = listing_or_throw(folder.path);
    } catch (const std::system_error& e) {
      jobs.push_back(TranscriptJob{fmt::format("read {}: {}", folder.path.string(), system_text(e)), {}, {}, {}});
      continue;
    }
    for (const auto& entry : entries) {
      if (!is_transcript_name(entry.path())) continue;
      std::error_code lec;
      if (folder_outside || (entry.is_symlink(lec) && !inside(entry.path(), real_root))) {
        jobs.push_back(TranscriptJob{
            fmt::format("ingest {}: link leads outside the transcript root", entry.path().string()), {}, {}, {}});
        continue;
      }
      auto it = positions.find(entry.path().string());
      jobs.push_back(
          TranscriptJob{std::nullopt, entry.path(), project, it == positions.end() ? StoredPosition{} : it->second});
    }
  }

  ProgressThrottle throttle(std::move(clock));
  FileBatch batch(conn, report);
  constexpr auto kCommitInterval = std::chrono::seconds(1);
  auto last_commit = std::chrono::steady_clock::now();
  auto running = [&](std::optional<std::string> current, bool done) {
    SessionIngestProgress p;
    p.provider = "claude";
    p.transcripts_seen = report.transcripts_seen;
    p.transcripts_total = total;
    // Running figures count the files written so far, committed or still in the open batch;
    // the report itself counts a file only once its batch is committed.
    const FileCounts pending = batch.pending_counts();
    p.invocations_recorded = report.invocations_recorded + pending.invocations;
    p.prompts_recorded = report.prompts_recorded + pending.prompts;
    p.current_project = std::move(current);
    p.done = done;
    progress(p);
  };
  {
    ReadAhead reads(jobs);
    for (size_t i = 0; i < jobs.size(); ++i) {
      TranscriptRead read = reads.take(i);
      if (jobs[i].folder_error) {
        report.errors.push_back(*jobs[i].folder_error);
        continue;
      }
      report.transcripts_seen++;
      write_transcript(conn, batch, jobs[i], read, report);
      if (throttle.due()) {
        // Commits come at most once a second, since each one waits for the disk.
        if (std::chrono::steady_clock::now() - last_commit >= kCommitInterval) {
          batch.commit();
          last_commit = std::chrono::steady_clock::now();
        }
        running(jobs[i].project, false);
        throttle.sent();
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
    entries = listing_or_throw(*root);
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
      for (const auto& child : listing_or_throw(entry.path())) {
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
