/*
 * Adds the git history commands to the command table, each with the argument names the interface
 * sends, in the order the handler takes them.
 */
#include "git/commands.h"

#include "app/command_table.h"
#include "git/changelog.h"
#include "git/timeline.h"
#include "git/version_suggestion.h"

namespace dm::git {

void register_git_commands(CommandTable& t) {
  using K = CommandKind;
  t.add("get_git_timeline", K::Synchronous, get_git_timeline, {"projectPath", "filter", "limit"});
  t.add("get_git_authors", K::Synchronous, get_git_authors, {"projectPath"});
  t.add("get_git_branches", K::Synchronous, get_git_branches, {"projectPath"});
  // The command table names the hashes first; the arguments decode in that order.
  t.add("generate_changelog", K::Synchronous,
        +[](std::vector<std::string> hashes, std::vector<CommitNode> commits, std::string version) {
          return generate_changelog(std::move(commits), std::move(hashes), std::move(version));
        },
        {"commitHashes", "commits", "version"});
  t.add("export_changelog", K::Synchronous, export_changelog, {"changelog", "format"});
  t.add("suggest_version", K::Synchronous, suggest_version, {"commits", "currentVersion"});
}

}  // namespace dm::git
