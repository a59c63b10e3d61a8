/*
 * Checks local time formatting, RFC 3339 parsing and calendar dates against fixed texts. The
 * formatting test gets its moment from parse_rfc3339, so it depends on that parser too.
 */
#include "util/time.h"
#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/fixed_zone.h"

namespace pelsor {
namespace {

using test::FixedZone;

TEST(LocalTime, FormatsInTheZoneSetNow) {
  const std::int64_t moment = *parse_rfc3339("2026-03-05T00:07:03Z");
  {
    // The sign counts hours west of UTC, so KST-9 is nine hours ahead and 00:07:03Z reads
    // 09:07:03.
    FixedZone zone("KST-9");
    EXPECT_EQ(platform::format_local_time(moment, "%Y-%m-%d %H:%M:%S"), "2026-03-05 09:07:03");
  }
  {
    // A zone change while the program runs is followed.
    FixedZone zone("EST5");
    // Five hours behind UTC crosses midnight, so the same moment falls on March 4.
    EXPECT_EQ(platform::format_local_time(moment, "%m-%d %H:%M:%S"), "03-04 19:07:03");
  }
}

TEST(Rfc3339, ParsesOffsetsAndRejectsOtherTexts) {
  struct Case {
    const char* text;
    // Seconds since 1970 in UTC, or nullopt where the text must be refused. 19:00:00.123456-05:00
    // on the last day of 1969 is midnight UTC, and the dropped fraction leaves 0.
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T09:00:00+09:00", 0},
      {"1969-12-31t19:00:00.123456-05:00", 0},
      {"1970-01-01 00:00:01z", 1},
      {"2026-11-17T18:27:04+09:00", 1794907624},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2023-02-29T00:00:00Z", std::nullopt},  // no such day
      {"2026-11-17T18:27:04", std::nullopt},   // no offset
      {"2026-11-17T24:00:00Z", std::nullopt},
      {"2026-11-17T18:27:04.Z", std::nullopt},
      {"2026-11-17T18:27:04+0900", std::nullopt},
      {"2026-11-17T18:27:04Z ", std::nullopt},
      {"18:27:04", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.seconds) << c.text;
}

TEST(CalendarDate, AcceptsRealDaysOnly) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: refused
  } cases[] = {
      {"2026-11-17", "2026-11-17"}, {"2026-1-5", "2026-01-05"}, {"2024-02-29", "2024-02-29"},
      {"2026-02-30", nullptr},      {"2026-13-01", nullptr},    {"2026-11-17x", nullptr},
      {"26-11-17", nullptr},        {"2026/11/17", nullptr},    {"", nullptr},
      {"2026-011-17", nullptr},     {"../../etc", nullptr},
  };
  for (const auto& c : cases) {
    auto date = parse_calendar_date(c.text);
    if (c.written) {
      // ASSERT ends the test here, so an empty result is not dereferenced below.
      ASSERT_TRUE(date) << c.text;
      // Writing the date back pads it: 2026-1-5 becomes 2026-01-05.
      EXPECT_EQ(date_text(*date), c.written);
    } else {
      EXPECT_FALSE(date) << c.text;
    }
  }
}

}  // namespace
}  // namespace pelsor
