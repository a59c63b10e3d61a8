// Local time as the program shows it: strftime forms and today's date, in the zone set now.
#pragma once

#include <cstdint>
#include <string>

#include "util/time.h"

namespace pelsor::platform {

// The moment (seconds since the epoch) in local time, written with a strftime format.
std::string format_local_time(std::int64_t unix_seconds, const char* format);

// The current local time written with a strftime format.
std::string local_now_text(const char* format);

// Today's date in the local time zone.
CivilDate local_today();

}  // namespace pelsor::platform
