// Lint of library records: missing or weak metadata (no triggers, no description, an overlong
// body, triggers shared with other records, an untouched default version, no platforms).
// Both commands only read the database.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/app_state.h"
#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::library {

struct LintResult {
  std::string level;  // "warning" or "info"
  std::string rule;
  std::string message;
  std::optional<uint32_t> line;  // no rule points at a line yet
};

void to_json(Json& j, const LintResult& r);

// The fields of a record the rules look at.
struct LintSubject {
  std::string id;
  std::string description;
  std::string body;
  std::string version;
  std::vector<std::string> triggers;
  std::vector<std::string> platforms;
};

// For each trigger text, how many records list it (a record listing it twice counts once).
using TriggerUsers = std::unordered_map<std::string, uint32_t>;
void count_trigger_users(TriggerUsers& users, const std::vector<std::string>& triggers);

// Whitespace-separated words (Unicode white space); invalid UTF-8 bytes count as word bytes.
size_t count_words(std::string_view text);

// The findings for one record, in rule order. `users` must count the record itself.
std::vector<LintResult> lint_subject(const LintSubject& subject, const TriggerUsers& users);

// Commands (asynchronous). An unknown id fails with "Not found".
std::vector<LintResult> lint_skill(AppState& state, const std::string& id);
// Skill id -> its findings; records without findings are left out.
Json lint_all(AppState& state);

void register_lint_commands(CommandTable& table);

}  // namespace dm::library
