#include "git/filter_checks.h"

#include <fmt/format.h>

#include "util/errors.h"

namespace dm {
namespace {

constexpr size_t kMaxValueBytes = 256;

bool has_control_character(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_branch_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '/' || c == '@' || c == '_';
}

// Reads `count` digits at `pos` into `out`; false when there are not that many.
bool digits(std::string_view s, size_t& pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool literal(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool parse_zone(std::string_view s, size_t& pos) {
  if (pos == s.size()) return true;
  if (s[pos] == 'Z' || s[pos] == 'z') return ++pos == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  ++pos;
  int hours = 0, minutes = 0;
  if (!digits(s, pos, 2, hours)) return false;
  literal(s, pos, ':');
  if (!digits(s, pos, 2, minutes)) return false;
  return pos == s.size() && hours <= 14 && minutes <= 59;
}

bool is_readable_date(std::string_view s) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0;
  if (!digits(s, pos, 4, year) || !literal(s, pos, '-') || !digits(s, pos, 2, month) || !literal(s, pos, '-') ||
      !digits(s, pos, 2, day))
    return false;
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (pos == s.size()) return true;
  if (s[pos] != 'T' && s[pos] != ' ') return false;
  ++pos;
  int hour = 0, minute = 0, second = 0;
  if (!digits(s, pos, 2, hour) || !literal(s, pos, ':') || !digits(s, pos, 2, minute)) return false;
  if (literal(s, pos, ':')) {
    if (!digits(s, pos, 2, second)) return false;
    if (literal(s, pos, '.')) {
      const size_t start = pos;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
      if (pos == start) return false;
    }
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  literal(s, pos, ' ');
  return parse_zone(s, pos);
}

}  // namespace

void check_filter_value(std::string_view what, std::string_view value) {
  if (value.empty() || value.size() > kMaxValueBytes || value.front() == '-' || has_control_character(value))
    throw CommandError(fmt::format("Rejected unsafe {} filter: {}", what, value));
}

void check_branch_name(std::string_view value) {
  bool ok = !value.empty() && value.size() <= kMaxValueBytes && value.front() != '-' &&
            value.find("..") == std::string_view::npos;
  for (char c : value) ok = ok && is_branch_byte(c);
  if (!ok) throw CommandError(fmt::format("Rejected unsafe branch name: {}", value));
}

void check_date_text(std::string_view value) {
  if (!is_readable_date(value)) throw CommandError(fmt::format("Unreadable date filter: {}", value));
}

}  // namespace dm
