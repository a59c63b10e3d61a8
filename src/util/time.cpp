#include "util/time.h"

#include <chrono>
#include <cstdio>

namespace pelsor {

namespace {

// Reads exactly `width` decimal digits at text[pos].
bool read_digits(std::string_view text, size_t pos, size_t width, int& out) {
  if (pos + width > text.size()) return false;
  int value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

bool real_day(int year, int month, int day) {
  using namespace std::chrono;
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  return year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}}
      .ok();
}

std::int64_t days_since_epoch(int year, int month, int day) {
  using namespace std::chrono;
  const sys_days days = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                       std::chrono::day{static_cast<unsigned>(day)}};
  return days.time_since_epoch().count();
}

}  // namespace

std::optional<CivilDate> parse_calendar_date(std::string_view text) {
  int year = 0, month = 0, day = 0;
  if (!read_digits(text, 0, 4, year) || text.size() < 5 || text[4] != '-') return std::nullopt;
  size_t pos = 5;
  auto read_part = [&](int& out) {
    size_t width = 0;
    while (pos + width < text.size() && width < 3 && text[pos + width] >= '0' && text[pos + width] <= '9') ++width;
    if (width < 1 || width > 2) return false;
    read_digits(text, pos, width, out);
    pos += width;
    return true;
  };
  if (!read_part(month) || pos >= text.size() || text[pos] != '-') return std::nullopt;
  ++pos;
  if (!read_part(day) || pos != text.size()) return std::nullopt;
  if (!real_day(year, month, day)) return std::nullopt;
  return CivilDate{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
}

std::string date_text(const CivilDate& date) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", date.year, date.month, date.day);
  return buffer;
}

namespace {

// The position after an optional fraction of a second at `pos` (".", then at least one digit).
std::optional<size_t> skip_fraction(std::string_view text, size_t pos) {
  if (pos >= text.size() || text[pos] != '.') return pos;
  size_t digits = 0;
  while (pos + 1 + digits < text.size() && text[pos + 1 + digits] >= '0' && text[pos + 1 + digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  return pos + 1 + digits;
}

// The time offset at `pos` ("Z", or "+hh:mm" / "-hh:mm") in seconds east of UTC, when it ends the text.
std::optional<int> read_time_offset(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] == 'Z' || text[pos] == 'z') return pos + 1 == text.size() ? std::optional<int>(0) : std::nullopt;
  if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
  int off_hour = 0, off_minute = 0;
  if (!read_digits(text, pos + 1, 2, off_hour) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
      !read_digits(text, pos + 4, 2, off_minute) || off_hour > 23 || off_minute > 59)
    return std::nullopt;
  if (pos + 6 != text.size()) return std::nullopt;
  return (off_hour * 60 + off_minute) * 60 * (text[pos] == '-' ? -1 : 1);
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  // date-time = full-date "T" partial-time time-offset
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !read_digits(text, 5, 2, month) ||
      text[7] != '-' || !read_digits(text, 8, 2, day))
    return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  if (!read_digits(text, 11, 2, hour) || text[13] != ':' || !read_digits(text, 14, 2, minute) || text[16] != ':' ||
      !read_digits(text, 17, 2, second))
    return std::nullopt;
  // A leap second (60) is accepted, as RFC 3339 allows it.
  if (!real_day(year, month, day) || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::optional<size_t> offset_at = skip_fraction(text, 19);
  if (!offset_at) return std::nullopt;
  const std::optional<int> offset = read_time_offset(text, *offset_at);
  if (!offset) return std::nullopt;
  return days_since_epoch(year, month, day) * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second -
         *offset;
}

}  // namespace pelsor
