// Dates and times as text: the calendar dates of the agent's daily files and the RFC 3339 times
// the agent writes into its records. Local time lives in platform/local_time.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelsor {

struct CivilDate {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
};

// A calendar date written year-month-day ("2026-11-17"; one-digit month and day are accepted).
// Nothing for any other text or a day the calendar does not have (30 February).
std::optional<CivilDate> parse_calendar_date(std::string_view text);

// The date written "%Y-%m-%d", zero-padded.
std::string date_text(const CivilDate& date);

// An RFC 3339 date-time ("2026-11-17T18:27:04+09:00", fraction and "Z" allowed, "T" may also be
// "t" or a space) as seconds since the epoch; fractions of a second are dropped. Nothing when
// the text is not one.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace pelsor
