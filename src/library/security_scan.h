// The security scan of a library record's body: a fixed list of plain substring tests for
// text that could steer an assistant against its user (instruction overrides, sending data
// away, destructive commands and secrets, invisible characters, an unusually large body).
// It runs nothing and reads no file. Every scan is stored in `security_scans`.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "db/connection.h"
#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::library {

struct SecurityFinding {
  std::string rule;      // prompt_injection, data_exfiltration, filesystem_risk, hidden_content, size_warning
  std::string severity;  // critical, warning or info
  std::string message;
  std::optional<uint32_t> line;        // 1-based; none for the size warning
  std::optional<std::string> snippet;  // the line as written; a note for hidden content
};

struct SecurityScanResult {
  std::string skill_id;
  std::string risk_level;  // safe, low, medium, high or critical
  std::vector<SecurityFinding> findings;
  std::string scan_date;
};

void to_json(Json& j, const SecurityFinding& f);
void to_json(Json& j, const SecurityScanResult& r);
// Strict: every member present with its type (line and snippet may be null); throws otherwise.
void from_json(const Json& j, SecurityFinding& f);

// The findings for a body, grouped by pass (injection, exfiltration, file system, hidden
// content, size), line by line within a pass and in table order within a line.
std::vector<SecurityFinding> scan_body(std::string_view body);

// "safe" without findings; else critical > high (3+ warnings) > medium (1-2 warnings) > low.
std::string risk_level_of(const std::vector<SecurityFinding>& findings);

// Stores one scan; a failed insert is logged at warning level and reported as false.
bool store_security_scan(db::Connection& c, const SecurityScanResult& result);
// The latest stored scan of a record, or none. Stored findings that do not read back as a
// list of findings give an empty list.
std::optional<SecurityScanResult> latest_security_scan(db::Connection& c, const std::string& skill_id);

// Commands (synchronous). An unknown id fails with "Not found" and stores nothing.
SecurityScanResult scan_skill_security(AppState& state, const std::string& skill_id);
// The latest stored scan, or null when the record was never scanned.
Json get_security_scan(AppState& state, const std::string& skill_id);

void register_security_scan_commands(CommandTable& table);

}  // namespace dm::library
