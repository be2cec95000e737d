// The GitHub domain's commands: imports, update checks and pending updates.
#pragma once
#include "app/command_table.h"

namespace dm::github {

void register_github_commands(CommandTable& table);

}  // namespace dm::github
