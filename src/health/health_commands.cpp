// The health domain's commands, all synchronous.
#include "app/command_table.h"
#include "health/checklist.h"
#include "health/context_audit.h"
#include "health/fix_planner.h"
#include "health/health_checks.h"
#include "health/portfolio_audit.h"

namespace dm::health {

// Each command is registered with its name, kind, handler and the names of the arguments it takes;
// all eleven here are Synchronous.
void register_health_commands(CommandTable& t) {
  using K = CommandKind;
  t.add("check_project_health", K::Synchronous, check_project_health, {"projectPath"});
  // Preview and apply take the same pair, so a previewed rule can be applied with the same
  // arguments.
  t.add("preview_health_fix", K::Synchronous, preview_health_fix, {"projectPath", "ruleId"});
  t.add("apply_health_fix", K::Synchronous, apply_health_fix, {"projectPath", "ruleId"});
  t.add("get_project_checklist", K::Synchronous, get_project_checklist, {"projectPath"});
  t.add("dismiss_check", K::Synchronous, dismiss_check, {"projectPath", "ruleId"});
  // Snoozing takes a duration in hours on top of the project and rule.
  t.add("snooze_check", K::Synchronous, snooze_check, {"projectPath", "ruleId", "durationHours"});
  t.add("undo_check_action", K::Synchronous, undo_check_action, {"projectPath", "ruleId"});
  // The portfolio audit takes no argument: it reads every project row the portfolio lists.
  t.add("audit_portfolio", K::Synchronous, audit_portfolio, {});
  t.add("check_provider_compatibility", K::Synchronous, check_provider_compatibility, {"projectPath"});
  t.add("simulate_rule_activation", K::Synchronous, simulate_rule_activation, {"projectPath"});
  t.add("audit_project_context", K::Synchronous, audit_project_context, {"projectPath"});
}

}  // namespace dm::health
