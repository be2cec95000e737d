// The weight of a finding, shared by health findings, opportunities, compatibility checks
// and checklist rows.
#pragma once
#include <string_view>

#include "util/json.h"

namespace dm::health {

enum class CheckSeverity { Critical, Warning, Info };

constexpr std::string_view severity_text(CheckSeverity s) {
  switch (s) {
    case CheckSeverity::Critical: return "critical";
    case CheckSeverity::Warning: return "warning";
    case CheckSeverity::Info: return "info";
  }
  return "info";
}

// "critical" and "warning" map to themselves, anything else to info.
constexpr CheckSeverity severity_from_text(std::string_view s) {
  if (s == "critical") return CheckSeverity::Critical;
  if (s == "warning") return CheckSeverity::Warning;
  return CheckSeverity::Info;
}

inline void to_json(Json& j, const CheckSeverity& s) { j = std::string(severity_text(s)); }

}  // namespace dm::health
