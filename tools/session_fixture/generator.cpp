/*
 * Builds a seeded fixture home: five project folders, one JSONL transcript per file under the
 * home's projects folder, workspace stores holding SQLite tables, and expected.json with the
 * counts a first ingestion must report. generate fills in the clock and an absolute home, then
 * Generator::run makes the projects, writes the transcripts, writes the workspace stores and
 * writes expected.json, in that order, because the workspaces reuse prompts the transcripts
 * recorded and every writer adds to expected_. All randomness comes from one mt19937_64 drawn in a
 * fixed order, so one seed gives the same tree, and adding or moving any draw changes everything
 * after it.
 */
#include "generator.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace session_fixture {
namespace {

std::string json_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

// Reads t as seconds since the epoch in UTC, with the milliseconds always zero; for example, 0
// gives "1970-01-01T00:00:00.000Z".
std::string iso_time(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf) + ".000Z";
}

// The ASCII form of the application's prompt normalisation (the generator writes ASCII prompts).
std::string normalize_ascii(std::string_view s) {
  // Lowercases, turns each ``` into a space, collapses whitespace runs and drops leading and
  // trailing whitespace: "  Fix ```x```\n" becomes "fix x".
  std::string out;
  bool pending_space = false;
  std::string lowered;
  for (char c : s) lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::string unfenced;
  for (size_t i = 0; i < lowered.size();) {
    if (lowered.compare(i, 3, "```") == 0) {
      unfenced.push_back(' ');
      i += 3;
    } else {
      unfenced.push_back(lowered[i++]);
    }
  }
  for (char c : unfenced) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      // A space is only pending once something has been written, so leading whitespace is dropped,
      // and a pending space at the end is never flushed.
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.push_back(c);
    }
  }
  return out;
}

const char* kVerbs[] = {"refactor", "explain", "add tests for",  "document",
                        "speed up", "review",  "fix the bug in", "clean up"};
const char* kModules[] = {"payment-service", "auth",          "billing", "search index",
                          "session store",   "config loader", "router",  "cache"};
const char* kTails[] = {"",       "for clarity",       "and keep the behaviour", "with small steps",
                        "please", "before the release"};
const char* kSkills[] = {"pdf", "commit-helper", "test-writer", "changelog", "db-migrate", "release-notes"};
const char* kSkillTools[] = {"Skill", "InvokeSkill", "invoke_skill", "ActivateSkill", "activate_skill"};

class Generator {
 public:
  explicit Generator(const Options& o) : opt_(o), rng_(o.seed) {
    // These are the first draws of rng_: 1 MiB made from 26 letters and 6 spaces, which tool
    // results are later cut from.
    filler_.resize(1 << 20);
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyz      ";
    for (char& c : filler_) c = alphabet[rng_() % (sizeof alphabet - 1)];
  }

  void run() {
    make_projects();
    write_transcripts();
    write_cursor_workspaces();
    write_expected();
  }
  const Expected& expected() const { return expected_; }

 private:
  // n must be nonzero; the modulo makes small values slightly more likely.
  size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }

  std::string uuid() {
    char buf[40];
    // The result has the version-4 UUID shape, with the fixed 4 and a nibbles; the first field
    // keeps only the low bits that fit in unsigned.
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-a%03x-%012llx", static_cast<unsigned>(rng_()),
                  static_cast<unsigned>(rng_() & 0xffff), static_cast<unsigned>(rng_() & 0xfff),
                  static_cast<unsigned>(rng_() & 0xfff), static_cast<unsigned long long>(rng_() & 0xffffffffffffull));
    return buf;
  }

  // A prompt with small wording changes around a few base requests; each project keeps
  // coming back to four requests of its own, as people do.
  std::string prompt_text(size_t project) {
    // There are 64 requests: the index modulo 8 picks the verb and the index divided by 8 picks
    // the module.
    const size_t requests = std::size(kVerbs) * std::size(kModules);
    // Seven times in ten, project p gets one of four requests; for p=1 these are 7, 10, 13 and 16,
    // and request 10 is "add tests for the auth module".
    const size_t request = pick(10) < 7 ? (project * 7 + pick(4) * 3) % requests : pick(requests);
    std::string s;
    const size_t variant = pick(4);
    if (variant == 0) s += "Please ";
    s += kVerbs[request % std::size(kVerbs)];
    s += " the ";
    s += kModules[request / std::size(kVerbs)];
    s += " module";
    // Two tails in three are the empty first entry; otherwise one of the five others is picked.
    const char* tail = kTails[pick(3) ? 0 : 1 + pick(std::size(kTails) - 1)];
    if (*tail) s += std::string(" ") + tail;
    if (variant == 1) s += "!";
    // Only this variant and variant 3 keep the plain normalised form; "Please " and "!" change it.
    if (variant == 2) s = "  " + s + "\n";  // same normalised form, different text
    return s;
  }

  // The order of rel fixes the project indices that the transcripts and workspaces reach with f %
  // 5 and w % 5.
  void make_projects() {
    const fs::path base = opt_.home / "code";
    const std::vector<std::string> rel = {"my-app", "deep/nested/tree/service-api", "tools/data_pipeline",
                                          "client-web/ui-kit", "plain"};
    for (const auto& r : rel) {
      fs::path p = base / r;
      fs::create_directories(p);
      projects_.push_back(p);
      expected_.projects.push_back(p.string());
    }
  }

  // Every '/' becomes '-', so in the folder name the hyphen of my-app looks the same as a path
  // separator.
  static std::string encode_dir(const fs::path& p) {
    std::string s = p.string();
    for (char& c : s)
      if (c == '/') c = '-';
    return s;
  }

  // message is inserted as raw JSON and must already be valid. The uuid() call draws from rng_.
  std::string line(std::string_view session, std::string_view type, std::string_view message, int64_t t) {
    std::string l = "{\"parentUuid\":null,\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"/\",\"sessionId\":";
    l += json_escape(session);
    l += ",\"version\":\"1.0.0\",\"type\":\"";
    l += type;
    l += "\",\"message\":";
    l += message;
    l += ",\"uuid\":\"" + uuid() + "\",\"timestamp\":\"" + iso_time(t) + "\"}";
    return l;
  }

  void write_transcripts() {
    const fs::path root = opt_.home / ".claude" / "projects";
    // Every tenth file carries one tool result of 2-3 MiB beyond its share.
    const uint64_t large_bytes = (opt_.files / 10) * (5ull << 19);
    const uint64_t budget = opt_.bytes > large_bytes ? opt_.bytes - large_bytes : opt_.bytes;
    // Zero files give per_file 0, and the loop below never runs.
    const uint64_t per_file = opt_.files ? budget / opt_.files : 0;
    for (size_t f = 0; f < opt_.files; ++f) {
      const fs::path& project = projects_[f % projects_.size()];
      const fs::path dir = root / encode_dir(project);
      fs::create_directories(dir);
      const std::string session = uuid();
      std::set<std::string> hashes;  // normalised prompts already in this session
      std::string out;
      int64_t t = opt_.now - static_cast<int64_t>(pick(30 * 86400));
      const bool crlf = opt_.defects && f % 7 == 3;
      const char* eol = crlf ? "\r\n" : "\n";
      bool wrote_large = false;
      // Each file gets at least one prompt and reply even when per_file is 0.
      while (out.size() < per_file || out.empty()) {
        t += 30 + static_cast<int64_t>(pick(600));
        // A user prompt.
        std::string prompt = prompt_text(f % projects_.size());
        // Prompts of projects 0-2 are kept so the workspace stores can repeat them.
        if (f % projects_.size() < 3) asked_[f % projects_.size()].push_back(prompt);
        out += line(session, "user", "{\"role\":\"user\",\"content\":" + json_escape(prompt) + "}", t) + eol;
        count_prompt(prompt, hashes);
        // An assistant reply with usage and sometimes a skill call.
        std::string content = "[{\"type\":\"text\",\"text\":\"On it.\"}";
        // One reply in three calls a skill through one of several tool names; each call counts as
        // an invocation.
        if (pick(3) == 0) {
          const std::string skill = kSkills[pick(std::size(kSkills))];
          content += ",{\"type\":\"tool_use\",\"id\":\"toolu_" + uuid() + "\",\"name\":\"" +
                     kSkillTools[pick(std::size(kSkillTools))] + "\",\"input\":{\"skill\":" + json_escape(skill) + "}}";
          expected_.invocations++;
          expected_.skill_counts[skill]++;
        }
        content += "]";
        out +=
            line(session, "assistant",
                 "{\"id\":\"msg_" + uuid() +
                     "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-20250514\","
                     "\"content\":" +
                     content + ",\"usage\":{\"input_tokens\":" + std::to_string(100 + pick(4000)) +
                     ",\"output_tokens\":" + std::to_string(10 + pick(900)) +
                     ",\"cache_creation_input_tokens\":0,\"cache_read_input_tokens\":" + std::to_string(pick(20000)) +
                     "}}",
                 t + 5) +
            eol;
        // A tool result: mostly tens of kilobytes, in every tenth file one of megabytes.
        const size_t remaining = per_file > out.size() ? per_file - out.size() : 0;
        // A file near its target gets no tool result. A normal result is capped at remaining -
        // 1024, which keeps it at 3072 bytes or more and below the target.
        if (remaining > 4096) {
          // A large result ignores the budget. It comes once per tenth file and is 2 MiB plus up
          // to 1 MiB.
          const bool large = f % 10 == 9 && !wrote_large;
          const size_t want = large ? (2u << 20) + pick(1u << 20) : 2048 + pick(96 << 10);
          const size_t len = large ? want : std::min(remaining - 1024, want);
          wrote_large = wrote_large || large;
          std::string body;
          body.reserve(len);
          while (body.size() < len)
            body.append(filler_, pick(filler_.size() / 2), std::min(len - body.size(), filler_.size() / 2));
          out +=
              line(
                  session, "user",
                  "{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"toolu_1\",\"type\":\"tool_result\",\"content\":" +
                      json_escape(body) + "}]}",
                  t + 9) +
              eol;
        }
      }
      // Two lines that must be counted neither as prompts nor as files seen: one with invalid
      // UTF-8 bytes, one whose JSON never closes.
      if (opt_.defects && f % 11 == 5) {
        out +=
            "{\"type\":\"user\",\"sessionId\":\"bad\",\"message\":{\"content\":\"\xff\xfe broken utf8 prompt "
            "text\"}}\n";
        out += "{\"type\":\"user\",\"sessionId\":\"bad\",\"message\":{\"content\":\"unterminated json prompt\n";
      }
      // This line has no end of line. Because 0 % 13 is not 4, the huge line below never follows
      // it, so it stays last.
      if (opt_.defects && f % 13 == 4) {
        // A line still being written: not recorded until it is complete.
        out += line(session, "user", "{\"role\":\"user\",\"content\":\"this partial prompt is not finished yet\"}",
                    t + 30);
      }
      // The huge line always ends in "\n", even in a CRLF file.
      if (opt_.huge_line_mb && f == 0) {
        std::string body(opt_.huge_line_mb << 20, 'x');
        out +=
            line(session, "user",
                 "{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"content\":\"" + body + "\"}]}", t + 40) +
            "\n";
      }
      std::ofstream file(dir / (session + ".jsonl"), std::ios::binary);
      file.write(out.data(), static_cast<std::streamsize>(out.size()));
      // Counted bytes include the defect lines, the partial line and the huge line.
      expected_.transcript_bytes += out.size();
      expected_.claude_seen++;
      expected_.claude_changed++;
    }
    if (opt_.defects && opt_.files > 0) {
      // Not a transcript at all, though its name says so; reading it must never block.
      const fs::path fifo = root / encode_dir(projects_[0]) / "pipe.jsonl";
      // The FIFO counts as seen and as an error only if mkfifo succeeds. notes.JSONL is counted as
      // neither.
      if (::mkfifo(fifo.c_str(), 0600) == 0) {
        expected_.claude_seen++;
        expected_.claude_errors++;
      }
      // Files beside the transcripts that are not transcripts.
      std::ofstream(root / encode_dir(projects_[0]) / "notes.JSONL") << "{}\n";
    }
  }

  void count_prompt(const std::string& prompt, std::set<std::string>& hashes) {
    const std::string n = normalize_ascii(prompt);
    // The length test is on the normalised text. Rows count distinct normalised prompts within
    // this one session.
    if (n.size() < 12) return;
    expected_.claude_prompts++;
    if (hashes.insert(n).second) expected_.claude_rows++;
  }

  // Turns any SQLite failure into std::runtime_error with its message, or "?" when there is none.
  static void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string text = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(text);
    }
  }

  void write_cursor_workspaces() {
    const fs::path root = opt_.home / ".config" / "Cursor" / "User" / "workspaceStorage";
    // With no workspaces this returns before anything is written, so no broken store is made
    // either.
    if (opt_.workspaces == 0) return;
    fs::create_directories(root);
    for (size_t w = 0; w < opt_.workspaces; ++w) {
      char name[40];
      // The folder name is 32 hex digits from two draws.
      std::snprintf(name, sizeof name, "%016llx%016llx", static_cast<unsigned long long>(rng_()),
                    static_cast<unsigned long long>(rng_()));
      const fs::path dir = root / name;
      fs::create_directories(dir);
      const fs::path& project = projects_[w % projects_.size()];
      std::string folder = "file://";
      // Percent-encodes each byte outside letters, digits and "/._~-"; for example, a space
      // becomes %20.
      for (unsigned char c : project.string()) {
        if (std::isalnum(c) || std::strchr("/._~-", c)) {
          folder.push_back(static_cast<char>(c));
        } else {
          char buf[4];
          std::snprintf(buf, sizeof buf, "%%%02X", c);
          folder += buf;
        }
      }
      std::ofstream(dir / "workspace.json") << "{\"folder\":" << json_escape(folder) << "}";
      sqlite3* db = nullptr;
      if (sqlite3_open((dir / "state.vscdb").c_str(), &db) != SQLITE_OK) throw std::runtime_error("open store");
      // UNIQUE ON CONFLICT REPLACE means a second put with the same key replaces the value.
      exec(db, "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)");
      std::set<std::string> hashes;
      std::string prompts = "[";
      for (size_t i = 0; i < 6; ++i) {
        // Some requests were typed into Claude Code for the same project too.
        const auto& asked = asked_[w % projects_.size()];
        const std::string text =
            i % 2 == 0 && !asked.empty() ? asked[pick(asked.size())] : prompt_text(w % projects_.size());
        if (i) prompts += ",";
        prompts += "{\"text\":" + json_escape(text) + ",\"commandType\":4}";
        count_cursor(text, hashes);
      }
      prompts += "]";
      std::string chat = "{\"tabs\":[{\"bubbles\":[{\"type\":\"user\",\"text\":";
      const std::string t1 = prompt_text(w % projects_.size());
      chat += json_escape(t1) + "},{\"type\":\"ai\",\"rawText\":\"an answer that is not collected\"}]}]}";
      // hashes is shared by the six prompts and the chat bubble, so rows are distinct within one
      // workspace. The ai bubble is not counted.
      count_cursor(t1, hashes);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "INSERT INTO ItemTable (key, value) VALUES (?1, ?2)", -1, &st, nullptr);
      auto put = [&](const char* key, const std::string& value) {
        sqlite3_bind_text(st, 1, key, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
      };
      put("aiService.prompts", prompts);
      put("workbench.panel.aichat.view.aichat.chatdata", chat);
      put("unrelated.key", "{\"text\":\"never read because the key is not one of the three\"}");
      sqlite3_finalize(st);
      sqlite3_close(db);
      expected_.cursor_seen++;
      expected_.cursor_changed++;
    }
    // The broken store adds an error but is not counted as seen.
    if (!opt_.defects) return;
    // A store that is not SQLite at all: the workspace fails, the others are still read.
    expected_.cursor_errors++;
    const fs::path broken = root / "zz-not-sqlite";
    fs::create_directories(broken);
    std::ofstream(broken / "state.vscdb") << "this is not a database";
  }

  void count_cursor(const std::string& text, std::set<std::string>& hashes) {
    // Unlike count_prompt, this tests the raw length before normalising, and it skips texts over
    // 65536 bytes.
    if (text.size() < 12 || text.size() > 65536) return;
    expected_.cursor_prompts++;
    if (hashes.insert(normalize_ascii(text)).second) expected_.cursor_rows++;
  }

  void write_expected() {
    std::ofstream out(opt_.home / "expected.json");
    out << "{\n  \"claude\": {\"transcripts_seen\": " << expected_.claude_seen
        << ", \"transcripts_new_or_changed\": " << expected_.claude_changed
        << ", \"invocations_recorded\": " << expected_.invocations
        << ", \"prompts_recorded\": " << expected_.claude_prompts << ", \"prompt_rows\": " << expected_.claude_rows
        << ", \"errors\": " << expected_.claude_errors << "},\n"
        << "  \"cursor\": {\"transcripts_seen\": " << expected_.cursor_seen
        << ", \"transcripts_new_or_changed\": " << expected_.cursor_changed
        << ", \"prompts_recorded\": " << expected_.cursor_prompts << ", \"prompt_rows\": " << expected_.cursor_rows
        << ", \"errors\": " << expected_.cursor_errors << "},\n"
        << "  \"transcript_bytes\": " << expected_.transcript_bytes << ",\n  \"skills\": {";
    bool first = true;
    // skill_counts is a std::map, so skills are written in name order.
    for (const auto& [k, v] : expected_.skill_counts) {
      out << (first ? "" : ", ") << json_escape(k) << ": " << v;
      first = false;
    }
    out << "},\n  \"projects\": [";
    for (size_t i = 0; i < expected_.projects.size(); ++i) out << (i ? ", " : "") << json_escape(expected_.projects[i]);
    out << "]\n}\n";
  }

  // A copy whose home is absolute and whose now is set by generate.
  Options opt_;
  std::mt19937_64 rng_;
  std::string filler_;
  std::vector<fs::path> projects_;
  std::map<size_t, std::vector<std::string>> asked_;  // Claude Code prompts of the first projects
  Expected expected_;
};

}  // namespace

// A now of 0 means the current time. The home is made absolute and created before anything is
// written below it.
Expected generate(const Options& options) {
  Options o = options;
  if (o.now == 0)
    o.now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  o.home = fs::absolute(o.home);
  fs::create_directories(o.home);
  Generator g(o);
  g.run();
  return g.expected();
}

}  // namespace session_fixture
