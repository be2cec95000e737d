/*
 * Registers the nine GitHub commands in the command table. Each is asynchronous and comes with the
 * list of argument names given for it.
 */
#include "github/commands.h"

#include "github/checks.h"
#include "github/import.h"
#include "github/pending.h"

namespace dm::github {

void register_github_commands(CommandTable& t) {
  using K = CommandKind;
  t.add("import_from_github", K::Asynchronous, import_from_github, {"url"});
  t.add("import_selected_skills", K::Asynchronous, import_selected_skills, {"skills", "sourceUrl"});
  // An empty list means list_github_skill_ids, check_all_for_updates and list_pending_updates take
  // no named arguments.
  t.add("list_github_skill_ids", K::Asynchronous, list_github_skill_ids, {});
  t.add("check_all_for_updates", K::Asynchronous, check_all_for_updates, {});
  t.add("check_skill_for_updates", K::Asynchronous, check_skill_for_updates, {"skillId"});
  t.add("list_pending_updates", K::Asynchronous, list_pending_updates, {});
  t.add("get_update_preview", K::Asynchronous, get_update_preview, {"skillId"});
  t.add("apply_update", K::Asynchronous, apply_update, {"skillId", "updateInventory", "projectIds", "includePinned"});
  t.add("dismiss_update", K::Asynchronous, dismiss_update, {"skillId"});
}

}  // namespace dm::github
