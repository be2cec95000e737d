// RFC 3339 time text: one formatter (UTC, "+00:00", 0/3/6/9 fraction digits) and one parser (any offset).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dm {

// A UTC instant with nanosecond precision over a range far wider than std::chrono's
// nanosecond clock, so the "earliest representable time" sentinel stays printable.
struct UtcTime {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  uint32_t nanos = 0;   // 0..999'999'999

  static UtcTime now();
  static UtcTime min();  // -262144-01-01T00:00:00Z, the sentinel for unreadable stored times

  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

// "2026-12-14T09:35:17.123+00:00": the fraction is omitted when zero, else 3, 6 or 9 digits.
std::string format_rfc3339(UtcTime t);
void append_rfc3339(std::string& out, UtcTime t);

// The current UTC time as RFC 3339 text.
std::string now_rfc3339();

// Parses "YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)" (T, t or a blank between date and time);
// the result is converted to UTC. Returns nothing for any malformed or out-of-range text.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace dm
