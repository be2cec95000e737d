#include "commands/registry.h"

#include "commands/skill.h"

namespace dm {

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_skill_commands(t);
    return t;
  }();
  return table;
}

}  // namespace dm
