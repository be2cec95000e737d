#include "library/skills.h"

#include "app/command_table.h"
#include "library/skill_rows.h"
#include "util/errors.h"
#include "util/log.h"

namespace dm::library {
namespace {

// Whether an update's body is an edit worth a snapshot: it differs from both stored texts.
bool is_body_edit(const std::optional<Skill>& stored, const SkillUpdate& updates) {
  return updates.body && stored && *updates.body != stored->raw_content && *updates.body != stored->body;
}

// A snapshot is a courtesy: failing to read the history or to write it is logged, and the
// update itself stands. A record without any version yet first gets one of the body it had
// before this edit (the text it was imported or created with), so History can bring it back.
void snapshot_body(db::Connection& c, const Skill& before, const Skill& updated) {
  try {
    bool first = false;
    {
      auto stmt = c.prepare("SELECT content FROM versions WHERE skill_id = ?1 ORDER BY created_at DESC LIMIT 1");
      stmt.bind(1, updated.id);
      if (!stmt.step()) {
        first = true;
      } else if (stmt.text_view(0) == updated.body) {
        return;  // already the newest version
      }
    }
    if (first) insert_version(c, before.id, before.version, before.body, "original");
    insert_version(c, updated.id, updated.version, updated.body, "auto-saved");
  } catch (const DbError& e) {
    log::warn(log::target::commands_skill, "auto-version snapshot failed for skill {}: {}", updated.id, e.what());
  }
}

}  // namespace

Skill create_skill(AppState& state, const std::string& name, const std::string& description, const std::string& body,
                   const std::vector<std::string>& platforms, const std::vector<std::string>& triggers,
                   const std::vector<std::string>& tags, const std::optional<std::string>& artifact_type) {
  auto db = state.lock_db();
  try {
    return insert_skill(*db, {.name = name,
                              .description = description,
                              .body = body,
                              .platforms = platforms,
                              .triggers = triggers,
                              .tags = tags,
                              .author = "user",
                              .license = "MIT",
                              .artifact_type = artifact_type.value_or("skill")});
  } catch (const RecordLimitError& e) {
    throw CommandError(e.what());  // the user's own value: a plain refusal, not an internal error
  }
}

Skill get_skill(AppState& state, const std::string& id) {
  auto db = state.lock_db();
  return get_skill_by_id(*db, id);
}

Skill update_skill(AppState& state, const std::string& id, const SkillUpdate& updates) {
  auto db = state.lock_db();
  const std::optional<Skill> stored = find_skill_by_id(*db, id);
  const bool snapshot = is_body_edit(stored, updates);
  Skill updated;
  try {
    updated = update_skill_record(*db, id, updates);
  } catch (const RecordLimitError& e) {
    throw CommandError(e.what());
  }
  if (snapshot) snapshot_body(*db, *stored, updated);
  return updated;
}

bool delete_skill(AppState& state, const std::string& id) {
  auto db = state.lock_db();
  // The record's history, assignments, logs and scans go with it, or nothing does.
  db::Transaction tx(*db);
  for (std::string_view sql :
       {"DELETE FROM versions WHERE skill_id = ?1", "DELETE FROM project_skills WHERE skill_id = ?1",
        "DELETE FROM sync_log WHERE skill_id = ?1", "DELETE FROM security_scans WHERE skill_id = ?1",
        "DELETE FROM deployment_log WHERE skill_id = ?1"}) {
    db->prepare(sql).bind(1, id).execute();
  }
  const bool deleted = db->prepare("DELETE FROM skills WHERE id = ?1").bind(1, id).execute() != 0;
  if (deleted) tx.commit();  // an unknown id deletes nothing (the transaction rolls back)
  return deleted;
}

JsonText list_skills(AppState& state) {
  auto db = state.lock_db();
  auto stmt = prepare_skill_metas(*db);
  return skill_meta_rows_json(stmt, count_skills(*db));
}

JsonText list_skills_by_type(AppState& state, const std::string& artifact_type) {
  auto db = state.lock_db();
  auto stmt = prepare_skill_metas(*db, artifact_type);
  return skill_meta_rows_json(stmt, count_skills(*db));
}

void register_skill_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("create_skill", K::Asynchronous, create_skill,
            {"name", "description", "body", "platforms", "triggers", "tags", "artifactType"});
  table.add("get_skill", K::Asynchronous, get_skill, {"id"});
  table.add("update_skill", K::Asynchronous, update_skill, {"id", "updates"});
  table.add("delete_skill", K::Asynchronous, delete_skill, {"id"});
  table.add("list_skills", K::Asynchronous, list_skills, {});
  table.add("list_skills_by_type", K::Synchronous, list_skills_by_type, {"artifactType"});
}

}  // namespace dm::library
