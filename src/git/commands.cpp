#include "git/commands.h"

#include "app/command_table.h"
#include "git/changelog.h"
#include "git/timeline.h"
#include "git/version_suggestion.h"

namespace dm {

void register_git_commands(CommandTable& t) {
  using K = CommandKind;
  t.add("get_git_timeline", K::Synchronous, get_git_timeline, {"projectPath", "filter", "limit"});
  t.add("get_git_authors", K::Synchronous, get_git_authors, {"projectPath"});
  t.add("get_git_branches", K::Synchronous, get_git_branches, {"projectPath"});
  t.add("generate_changelog", K::Synchronous, generate_changelog, {"commits", "commitHashes", "version"});
  t.add("export_changelog", K::Synchronous, export_changelog, {"changelog", "format"});
  t.add("suggest_version", K::Synchronous, suggest_version, {"commits", "currentVersion"});
}

}  // namespace dm
