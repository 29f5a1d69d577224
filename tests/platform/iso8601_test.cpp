/*
 * Pins how a Date becomes UTC text and which internet date-times are read back into one. Writing
 * is compared with exact strings; reading runs a table in which nullopt means the text is refused.
 * A last check sends one date through text and parse together.
 */
#include "platform/util/iso8601.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace std::chrono;

TEST(ISO8601, WritesUTCWithAndWithoutMilliseconds) {
  // The 999 us would round 250 ms up to 251, so the expected .250 shows that the finer part is cut
  // off.
  const Date date = sys_days{2025y / March / 1} + 9h + 30min + 5s + 250ms + 999us;
  EXPECT_EQ(iso8601::text(date), "2025-03-01T09:30:05Z");
  EXPECT_EQ(iso8601::textWithFractionalSeconds(date), "2025-03-01T09:30:05.250Z");
  EXPECT_EQ(iso8601::text(Date{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(iso8601::text(Date{} - 1ms), "1969-12-31T23:59:59Z");  // the fraction goes toward the past
}

TEST(ISO8601, ReadsInternetDateTimes) {
  // The offset is subtracted to get UTC: 14:00 at +02:00 and 07:30 at -04:30 are both 12:00.
  const Date noon = sys_days{2024y / February / 29} + 12h;
  struct Case {
    const char* text;
    std::optional<Date> expected;
  };
  // The range applies after the offset: 00:47:16+01:00 on April 12 is 23:47:16Z on April 11, the
  // last whole second accepted.
  const Case cases[] = {
      {"2024-02-29T12:00:00Z", noon},
      {"2024-02-29T14:00:00+02:00", noon},
      {"2024-02-29T14:00:00+0200", noon},
      {"2024-02-29T07:30:00-04:30", noon},
      {"2024-02-29T12:00:00.000Z", std::nullopt},  // fractional seconds are not this form
      {"2024-02-29T12:00:00", std::nullopt},       // no zone
      {"2024-02-29 12:00:00Z", std::nullopt},
      {"2023-02-29T12:00:00Z", std::nullopt},  // no such day
      {"2024-02-29T24:00:00Z", std::nullopt},
      {"2024-02-29T12:00:00Z ", std::nullopt},
      {"", std::nullopt},
      // Outside what a Date holds: refused, not wrapped around (fuzzing found the overflow).
      {"4050-09-16T09:00:00Z", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},
      {"0000-01-01T00:00:00Z", std::nullopt},
      {"1677-09-21T00:12:43Z", std::nullopt},
      {"2262-04-11T23:47:17Z", std::nullopt},
      {"2262-04-12T00:47:16+01:00", sys_days{2262y / April / 11} + 23h + 47min + 16s},
      {"1677-09-21T00:12:44Z", sys_days{1677y / September / 21} + 12min + 44s},
  };
  for (const auto& c : cases) EXPECT_EQ(iso8601::parse(c.text), c.expected) << c.text;
  // Whole seconds only, since text drops a fraction and the round trip would then differ.
  const Date date = sys_days{2031y / December / 31} + 23h + 59min + 59s;
  EXPECT_EQ(iso8601::parse(iso8601::text(date)), date);
}
