// A library record's saved versions: history, named checkpoints, restore and a line diff.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "library/records.h"
#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::library {

// One changed line position: the old and the new text at the same zero-based index.
struct DiffHunk {
  uint32_t old_start = 0;
  uint32_t old_lines = 1;
  uint32_t new_start = 0;
  uint32_t new_lines = 1;
  std::vector<std::string> lines;  // "- " + old line, then "+ " + new line
};

struct DiffResult {
  uint32_t additions = 0;
  uint32_t deletions = 0;
  std::vector<DiffHunk> hunks;
};

void to_json(Json& j, const DiffHunk& h);
void to_json(Json& j, const DiffResult& d);

// Lines of a text split on "\n"; a "\r" right before a "\n" is dropped, and a final newline
// does not start an extra empty line.
std::vector<std::string_view> split_version_lines(std::string_view text);

// Positional comparison of two texts: line i of the old against line i of the new, with no
// alignment, so an inserted line shows as a change on every later line.
DiffResult diff_version_texts(std::string_view old_text, std::string_view new_text);

std::vector<VersionEntry> get_skill_history(AppState& state, const std::string& skill_id);
VersionEntry create_checkpoint(AppState& state, const std::string& skill_id, const std::string& label);
Skill restore_version(AppState& state, const std::string& skill_id, const std::string& version_id);
DiffResult get_version_diff(AppState& state, const std::string& skill_id, const std::string& v1, const std::string& v2);

void register_version_commands(CommandTable& table);

}  // namespace dm::library
