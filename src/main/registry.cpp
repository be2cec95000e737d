/*
 * Builds the program's single command table by calling each group's register function into one
 * table, in a fixed order, inside the initializer of a function-local static. The static is built
 * on the first call and shared by every later one; setup_app calls it inside a try and reports a
 * std::logic_error as an invalid command table.
 */
#include "main/registry.h"

#include "app/long_task.h"
#include "deploy/artifacts.h"
#include "deploy/deploy.h"
#include "drift/commands.h"
#include "git/commands.h"
#include "github/commands.h"
#include "health/health_checks.h"
#include "health/system_audit.h"
#include "library/library_files.h"
#include "library/lint.h"
#include "library/search.h"
#include "library/security_scan.h"
#include "library/skills.h"
#include "library/trigger_probe.h"
#include "library/versions.h"
#include "lift/lift.h"
#include "projects/inventory.h"
#include "projects/library_sync.h"
#include "projects/portfolio.h"
#include "projects/scanner.h"
#include "sessions/commands.h"
#include "settings/config.h"
#include "settings/providers.h"
#include "settings/support.h"

namespace dm {

const CommandTable& command_table() {
  // A function-local static is initialised once even when first calls race; if a register call
  // throws, the initialisation does not complete and the next call runs the whole lambda again.
  static const CommandTable table = [] {
    CommandTable t;
    library::register_skill_commands(t);
    library::register_version_commands(t);
    library::register_search_commands(t);
    settings::register_provider_commands(t);
    settings::register_support_commands(t);
    settings::register_config_commands(t);
    library::register_library_commands(t);
    library::register_trigger_probe_commands(t);
    projects::register_scanner_commands(t);
    projects::register_inventory_commands(t);
    projects::register_portfolio_commands(t);
    projects::register_library_sync_commands(t);
    deploy::register_deploy_commands(t);
    deploy::register_artifact_commands(t);
    git::register_git_commands(t);
    drift::register_drift_commands(t);
    library::register_lint_commands(t);
    library::register_security_scan_commands(t);
    health::register_system_audit_commands(t);
    lift::register_lift_commands(t);
    health::register_health_commands(t);
    github::register_github_commands(t);
    register_long_task_commands(t);
    sessions::register_session_commands(t);
    return t;
  }();
  return table;
}

}  // namespace dm
