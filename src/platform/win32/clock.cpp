#include "platform/clock.h"

#include <time.h>

#include <chrono>

namespace pelsor::platform {

std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::tm local_tm(std::int64_t unix_seconds) {
  ::_tzset();  // follows a changed TZ, like the system's own zone
  std::tm out{};
  const __time64_t t = unix_seconds;
  ::_localtime64_s(&out, &t);
  return out;
}

}  // namespace pelsor::platform
