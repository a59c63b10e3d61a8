// The wall clock and the PC's local time zone.
#pragma once

#include <cstdint>
#include <ctime>

namespace pelsor::platform {

// Seconds since 1970-01-01 00:00:00 UTC.
std::int64_t unix_now();

// The moment as a broken-down local time. Follows the time zone as it is set now (TZ included),
// so a long run keeps up with a change of zone.
std::tm local_tm(std::int64_t unix_seconds);

}  // namespace pelsor::platform
