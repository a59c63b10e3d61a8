#include "platform/clock.h"

#include <time.h>

#include <chrono>

namespace pelsor::platform {

std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::tm local_tm(std::int64_t unix_seconds) {
  // localtime_r reads the zone only once per process; tzset notices a changed TZ (and returns
  // at once when nothing changed).
  ::tzset();
  std::tm out{};
  const time_t t = static_cast<time_t>(unix_seconds);
  ::localtime_r(&t, &out);
  return out;
}

}  // namespace pelsor::platform
