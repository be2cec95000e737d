// The full command table: every group's commands, registered once.
#pragma once
#include "app/command_table.h"

namespace dm {

const CommandTable& command_table();

}  // namespace dm
