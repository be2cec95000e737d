// Writes a realistic tree of assistant transcripts and Cursor workspace stores into a home
// folder from a seed, with the counts a first ingestion of it must give. Tests link it; the
// session_fixture program and the benchmarks run it.
//
// The transcripts hold hyphenated and deep project paths, repeated prompts with small wording
// changes, skill tool calls, large tool results, CRLF lines, a partial last line, bad UTF-8 and
// bad JSON lines, and a FIFO named like a transcript; one Cursor store is not a database.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace session_fixture {

struct Options {
  std::filesystem::path home;
  uint64_t seed = 1;
  size_t files = 40;
  uint64_t bytes = 8ull << 20;  // total transcript bytes aimed at
  size_t workspaces = 4;
  size_t huge_line_mb = 0;  // one tool result line of this many MiB in the first file
  int64_t now = 0;          // seconds since the epoch; activity falls in the 30 days before
  bool defects = true;      // bad lines, partial lines, the FIFO, the broken store
};

// What one first ingestion of the tree must report, and the rows it must leave.
struct Expected {
  uint64_t claude_seen = 0, claude_changed = 0, invocations = 0, claude_prompts = 0, claude_rows = 0;
  uint64_t claude_errors = 0;
  uint64_t cursor_seen = 0, cursor_changed = 0, cursor_prompts = 0, cursor_rows = 0, cursor_errors = 0;
  uint64_t transcript_bytes = 0;
  std::map<std::string, uint64_t> skill_counts;
  std::vector<std::string> projects;
};

// Writes the tree and <home>/expected.json; throws std::runtime_error.
Expected generate(const Options& options);

}  // namespace session_fixture
