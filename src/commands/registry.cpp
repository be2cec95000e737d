/*
 * Builds the single command table the program dispatches from. Every command group adds its
 * commands to one CommandTable in a fixed sequence, and later calls return that same table.
 */
#include "commands/registry.h"

#include "commands/artifacts.h"
#include "commands/config.h"
#include "commands/deploy.h"
#include "commands/inventory.h"
#include "commands/library.h"
#include "commands/library_sync.h"
#include "commands/portfolio.h"
#include "commands/providers.h"
#include "commands/scanner.h"
#include "commands/search.h"
#include "commands/skill.h"
#include "commands/skill_test.h"
#include "commands/support.h"
#include "commands/version.h"

namespace dm {

const CommandTable& command_table() {
  // A function-local static is initialised once, on the first call, and C++ makes that
  // initialisation safe when several threads call at once.
  static const CommandTable table = [] {
    CommandTable t;
    register_skill_commands(t);
    register_version_commands(t);
    register_search_commands(t);
    register_provider_commands(t);
    register_support_commands(t);
    register_config_commands(t);
    register_library_commands(t);
    register_skill_test_commands(t);
    register_scanner_commands(t);
    register_inventory_commands(t);
    register_portfolio_commands(t);
    register_library_sync_commands(t);
    register_deploy_commands(t);
    register_artifact_commands(t);
    return t;
  }();
  return table;
}

}  // namespace dm
