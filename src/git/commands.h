// Registers the git history commands: timeline, authors, branches, changelogs and versions.
#pragma once

namespace dm {
class CommandTable;
}

namespace dm::git {

void register_git_commands(CommandTable& table);

}  // namespace dm::git
