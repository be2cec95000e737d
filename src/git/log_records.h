// The timeline's git log format and the reader of its output. Every field is ended by a NUL
// byte, which git never prints inside a subject, body or name, so a "|", a line break or any
// other text in a field can never move the fields after it.
#pragma once
#include <string_view>
#include <vector>

#include "git/commit.h"
#include "util/json_writer.h"

namespace dm::git {

// Hash, short hash, subject, body, author name, author e-mail, strict ISO author date and ref
// decorations, each followed by NUL; git ends every record with a line feed.
inline constexpr std::string_view kTimelineFormat = "--format=%H%x00%h%x00%s%x00%b%x00%an%x00%ae%x00%aI%x00%D%x00";

// Reads `git log` output in kTimelineFormat, already decoded to valid UTF-8, into classified
// commits in git's order. A record whose hash is not a hexadecimal object name is skipped.
std::vector<CommitNode> parse_log_records(std::string_view text);

// The same records written straight to JSON text, byte for byte dump_json of the nodes
// parse_log_records gives; with `keep` not empty only commits of those types are written.
void write_log_records_json(std::string_view text, const std::vector<CommitType>& keep, JsonWriter& w);

// Splits a %D decoration at ", "; the branch is the one "HEAD -> " points at.
void apply_decoration(std::string_view decoration, CommitNode& node);

}  // namespace dm::git
