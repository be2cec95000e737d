/*
 * Tests RFC 3339 text for UtcTime. Formatting always gives UTC with a +00:00 offset; parsing
 * accepts any offset and rejects malformed text; a format then parse round trip is lossless.
 */
#include <gtest/gtest.h>

#include "util/time.h"

namespace dm {
namespace {

// The fraction takes 3, 6 or 9 digits as needed, so 123'000'000 ns prints ".123" and 5 ns prints
// ".000000005". Years outside 0000 to 9999 carry a sign.
TEST(Time, FormatsUtcWithFractionDigitsOfTheClock) {
  const struct {
    UtcTime time;
    const char* text;
  } cases[] = {
      {{0, 0}, "1970-01-01T00:00:00+00:00"},
      {{1765704917, 123'000'000}, "2025-12-14T09:35:17.123+00:00"},
      {{1765704917, 123'456'000}, "2025-12-14T09:35:17.123456+00:00"},
      {{1765704917, 123'456'789}, "2025-12-14T09:35:17.123456789+00:00"},
      {{-1, 0}, "1969-12-31T23:59:59+00:00"},
      {UtcTime::min(), "-262144-01-01T00:00:00+00:00"},
      {{253402300800, 5}, "+10000-01-01T00:00:00.000000005+00:00"},
      {{-62198755200, 0}, "-0001-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339(c.time), c.text);
}

TEST(Time, ParsesAnyOffsetToUtc) {
  const struct {
    const char* text;
    const char* utc;
  } cases[] = {
      {"2026-03-01T10:00:00Z", "2026-03-01T10:00:00+00:00"},
      {"2026-03-01T10:00:00+02:00", "2026-03-01T08:00:00+00:00"},
      {"2026-03-01t01:30:00.5-03:30", "2026-03-01T05:00:00.500+00:00"},
      {"2024-02-29 23:59:59.000000001+00:00", "2024-02-29T23:59:59.000000001+00:00"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(format_rfc3339(*parsed), c.utc);
  }
}

TEST(Time, RejectsMalformedText) {
  for (const char* text :
       {"", "yesterday", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2026-01-01T24:00:00Z", "2026-01-01T00:00:00",
        "2026-01-01T00:00:00.Z", "2026-01-01T00:00:00+0200", "2026-01-01T00:00:00Zjunk"}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

TEST(Time, RoundTripsAndOrdersAsText) {
  const UtcTime a = UtcTime::now();
  const UtcTime b{a.seconds + 1, 0};
  EXPECT_EQ(parse_rfc3339(format_rfc3339(a)), a);
  // Text order follows time order, since b is one second after a.
  EXPECT_LT(format_rfc3339(a), format_rfc3339(b));
}

}  // namespace
}  // namespace dm
