/*
 * Converts between UtcTime (seconds and nanoseconds since the Unix epoch) and RFC 3339 text by way
 * of day counts. days_from_civil and civil_from_days map a date to days since 1970-01-01 and back.
 * floor_div splits seconds into whole days and a time of day that stays in 0..86399 even before
 * 1970. The formatter always writes UTC; the parser accepts any offset and subtracts it.
 */
#include "util/time.h"

#include <chrono>

namespace dm {
namespace {

// Days since 1970-01-01 for a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Counts the year from March so the leap day falls last. With 146097 days per 400-year era,
  // 1970-01-01 traces to era 4, year-of-era 369, day-of-year 306 and day-of-era 135080, and
  // 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day;
};

Civil civil_from_days(int64_t z) {
  z += 719468;
  // Inverse of days_from_civil: it recovers the era, the year of the era and the March-based day,
  // then the month and day. Months 1 and 2 belong to the following civil year, hence the m <= 2
  // added back.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Rounds toward negative infinity, unlike /: floor_div(-1, 86400) is -1, not 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` ASCII digits at `pos`.
std::optional<unsigned> digits(std::string_view s, size_t pos, size_t n) {
  // A string too short fails here, so after a successful read callers may index any position it
  // covered.
  if (pos + n > s.size()) return std::nullopt;
  unsigned v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}

}  // namespace

UtcTime UtcTime::now() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Flooring keeps nanos in 0..999999999 before 1970: -1 ns becomes seconds -1, nanos 999999999.
  return {floor_div(ns, 1'000'000'000), static_cast<uint32_t>(ns - floor_div(ns, 1'000'000'000) * 1'000'000'000)};
}

UtcTime UtcTime::min() { return {days_from_civil(-262144, 1, 1) * 86400, 0}; }

namespace {

// Appends `value` as exactly `width` decimal digits (value < 10^width).
void append_digits(std::string& out, uint64_t value, int width) {
  char buf[20];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

}  // namespace

void append_rfc3339(std::string& out, UtcTime t) {
  // Written digit by digit: listings format two of these per record.
  const int64_t days = floor_div(t.seconds, 86400);
  // With days floored, secs stays in 0..86399: seconds -1 gives day -1 and secs 86399, which is
  // 1969-12-31T23:59:59.
  const int64_t secs = t.seconds - days * 86400;
  const Civil c = civil_from_days(days);
  if (c.year >= 0 && c.year <= 9999) {
    append_digits(out, static_cast<uint64_t>(c.year), 4);
  } else {
    out.push_back(c.year < 0 ? '-' : '+');
    const uint64_t magnitude = static_cast<uint64_t>(c.year < 0 ? -c.year : c.year);
    // Years outside 0..9999 get a sign and at least four digits, plus one more per further power
    // of ten. -262144 gives width 6 and "-262144"; 12345 gives "+12345".
    int width = 4;
    for (uint64_t v = magnitude / 10000; v > 0; v /= 10) ++width;
    append_digits(out, magnitude, width);
  }
  out.push_back('-');
  append_digits(out, static_cast<uint64_t>(c.month), 2);
  out.push_back('-');
  append_digits(out, static_cast<uint64_t>(c.day), 2);
  out.push_back('T');
  append_digits(out, static_cast<uint64_t>(secs / 3600), 2);
  out.push_back(':');
  append_digits(out, static_cast<uint64_t>(secs / 60 % 60), 2);
  out.push_back(':');
  append_digits(out, static_cast<uint64_t>(secs % 60), 2);
  if (t.nanos != 0) {
    out.push_back('.');
    // Writes the shortest of 3, 6 or 9 digits that holds the value exactly: 123000000 writes
    // "123", 5000 writes "000005".
    if (t.nanos % 1'000'000 == 0) {
      append_digits(out, t.nanos / 1'000'000, 3);
    } else if (t.nanos % 1'000 == 0) {
      append_digits(out, t.nanos / 1'000, 6);
    } else {
      append_digits(out, t.nanos, 9);
    }
  }
  out += "+00:00";
}

std::string format_rfc3339(UtcTime t) {
  std::string out;
  out.reserve(32);
  append_rfc3339(out, t);
  return out;
}

std::string now_rfc3339() { return format_rfc3339(UtcTime::now()); }

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // All six digit reads succeeded, so the text holds at least 19 bytes and these separator
  // positions exist.
  if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  // Month is checked first so days_in_month never indexes its table out of range; 2024-02-29
  // passes, 2023-02-29 fails.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  size_t pos = 19;
  uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const size_t start = pos;
    uint32_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Each digit is weighted one place lower than the last; after nine digits scale is 0, so
      // further digits are read but add nothing.
      nanos += static_cast<uint32_t>(text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;

  int64_t offset = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const auto oh = digits(text, pos + 1, 2);
    const auto om = digits(text, pos + 4, 2);
    // Both digit reads succeeded, so pos+3 lies inside the text.
    if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (text[pos] == '+' ? 1 : -1) * static_cast<int64_t>(*oh * 3600 + *om * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // A leap second reads as the last instant of the minute before it.
  unsigned sec = *second;
  if (sec == 60) {
    sec = 59;
    nanos = 999'999'999;
  }
  // The offset is local time minus UTC: 12:00+02:00 subtracts 7200 seconds and gives 10:00 UTC.
  const int64_t seconds = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + sec - offset;
  return UtcTime{seconds, nanos};
}

}  // namespace dm
