/*
 * Serves a record's version rows: history newest first, checkpoints of the current raw content,
 * restores of an earlier body, and a line diff of two versions. Each command holds the database
 * lock for its whole run. A restore writes its backup and the new body in one transaction. The
 * diff splits both contents with split_version_lines and compares line i with line i, one hunk for
 * each index that differs.
 */
#include "library/versions.h"

#include <algorithm>

#include "app/command_table.h"
#include "library/skill_rows.h"
#include "util/frontmatter.h"
#include "util/log.h"

namespace dm::library {

// Hunks from diff_version_texts keep the default counts of 1 line on each side.
void to_json(Json& j, const DiffHunk& h) {
  j = Json::object();
  j["old_start"] = h.old_start;
  j["old_lines"] = h.old_lines;
  j["new_start"] = h.new_start;
  j["new_lines"] = h.new_lines;
  j["lines"] = h.lines;
}

void to_json(Json& j, const DiffResult& d) {
  j = Json::object();
  j["additions"] = d.additions;
  j["deletions"] = d.deletions;
  j["hunks"] = d.hunks;
}

std::vector<std::string_view> split_version_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t begin = 0;
  // An empty text gives no lines; "a\r\nb\n" gives ["a", "b"], "a\n\nb" gives ["a", "", "b"].
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(begin));  // last line without a newline: kept as it is
      break;
    }
    std::string_view line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

DiffResult diff_version_texts(std::string_view old_text, std::string_view new_text) {
  const auto old_lines = split_version_lines(old_text);
  const auto new_lines = split_version_lines(new_text);
  DiffResult result;
  // The shorter text reads as empty lines past its end.
  const size_t count = std::max(old_lines.size(), new_lines.size());
  for (size_t i = 0; i < count; ++i) {
    const bool has_old = i < old_lines.size();
    const bool has_new = i < new_lines.size();
    const std::string_view old_line = has_old ? old_lines[i] : std::string_view();
    const std::string_view new_line = has_new ? new_lines[i] : std::string_view();
    if (old_line == new_line) continue;
    DiffHunk hunk;
    // For old "a\nb" and new "a\nc\nd": index 1 gives "- b"/"+ c" (one deletion, one addition);
    // index 2 gives "- "/"+ d" and counts only an addition, so the totals are 2 additions and 1
    // deletion.
    hunk.old_start = hunk.new_start = static_cast<uint32_t>(i);
    hunk.lines.push_back("- " + std::string(old_line));
    hunk.lines.push_back("+ " + std::string(new_line));
    result.hunks.push_back(std::move(hunk));
    if (has_old) ++result.deletions;
    if (has_new) ++result.additions;
  }
  return result;
}

std::vector<VersionEntry> get_skill_history(AppState& state, const std::string& skill_id) {
  auto db = state.lock_db();
  auto stmt = db->prepare(
      "SELECT id, skill_id, version, content, message, created_at FROM versions WHERE skill_id = ?1 ORDER BY "
      "created_at DESC");
  stmt.bind(1, skill_id);
  std::vector<VersionEntry> out;
  // An id with no versions gives an empty list, not an error.
  while (stmt.step()) {
    out.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4), stmt.text(5)});
  }
  return out;
}

VersionEntry create_checkpoint(AppState& state, const std::string& skill_id, const std::string& label) {
  auto db = state.lock_db();
  const Skill skill = get_skill_by_id(*db, skill_id);  // "Not found" before anything is written
  // Stores raw_content, front matter included, where the auto-saved snapshots store the body.
  const std::string id = insert_version(*db, skill.id, skill.version, skill.raw_content, label);
  // Read back so the caller gets the row as stored, with its id and time.
  return get_version(*db, id, skill.id);
}

Skill restore_version(AppState& state, const std::string& skill_id, const std::string& version_id) {
  auto db = state.lock_db();
  // Both lookups run before the transaction, so an unknown version or record fails with nothing
  // written.
  const VersionEntry chosen = get_version(*db, version_id, skill_id);
  const Skill current = get_skill_by_id(*db, skill_id);

  // The backup and the new body land together or not at all: a restore that could not keep
  // the text it replaces would lose it.
  db::Transaction tx(*db);
  try {
    insert_version_with_source(*db, current.id, current.version, current.raw_content, "pre-restore backup",
                               "pre_restore_backup");
  } catch (const DbError& e) {
    log::warn(log::target::commands_version, "pre-restore backup failed for skill {}: {}", current.id, e.what());
    // Rethrown without a commit, so the restore does not go ahead without its backup.
    throw;
  }
  SkillUpdate update;
  // The stored content is stripped of front matter because the update takes a body; the backup
  // keeps the full raw_content.
  update.body = strip_frontmatter(chosen.content);
  Skill restored = update_skill_record(*db, current.id, update);
  tx.commit();
  return restored;
}

DiffResult get_version_diff(AppState& state, const std::string& skill_id, const std::string& v1,
                            const std::string& v2) {
  auto db = state.lock_db();
  // Which is older comes only from the order of v1 and v2; their times are not compared.
  const VersionEntry older = get_version(*db, v1, skill_id);
  const VersionEntry newer = get_version(*db, v2, skill_id);
  return diff_version_texts(older.content, newer.content);
}

void register_version_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("get_skill_history", K::Asynchronous, get_skill_history, {"skillId"});
  table.add("create_checkpoint", K::Asynchronous, create_checkpoint, {"skillId", "label"});
  table.add("restore_version", K::Asynchronous, restore_version, {"skillId", "versionId"});
  table.add("get_version_diff", K::Asynchronous, get_version_diff, {"skillId", "v1", "v2"});
}

}  // namespace dm::library
